#include "net/io_thread.h"

#include "base/threads/thread_name.h"

#include <exception>

namespace net {

IoThread::IoThread(const char* name, LogCategory log, const char* what)
    : work_(boost::asio::make_work_guard(io_))
    , name_(name)
    , log_(log)
    , what_(what)
{
}

IoThread::~IoThread()
{
    stop();
}

void IoThread::start()
{
    thread_ = std::thread([this] {
        name_this_thread(name_);
        for (;;) {
            try {
                io_.run();
                return;
            } catch (const std::exception& e) {
                qCWarning(log_) << what_ << "step failed:" << e.what();
            } catch (...) {
                qCWarning(log_) << what_ << "step failed";
            }
        }
    });
}

void IoThread::stop()
{
    io_.stop();
    if (thread_.joinable())
        thread_.join();
}

} // namespace net
