#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace captions {

// The built-in blocked words per caption language, keyed by the exact
// language name of the language table, lower-case and precomposed. Languages
// without a key have no built-in list.
extern const QMap<QString, QStringList> BLOCKLISTS;

} // namespace captions
