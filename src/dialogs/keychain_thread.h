#pragma once

#include "app/keychain_thread.h"

namespace dialogs {
using KeychainThread = ::KeychainThread;
} // namespace dialogs
