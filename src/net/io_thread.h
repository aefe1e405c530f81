#pragma once

#include <QLoggingCategory>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>

namespace net {

// A server's I/O context and the one named thread that runs it, from start()
// until stop(), idle or not. The owner queues its first work (an accept) on
// context() and then starts the thread, so setting up never races it.
//
// No exception may end the thread with connections left hanging: a handler
// that throws is logged under `log` as `what` and dropped, and the loop goes
// on. Handlers never block, so stop() waits for one step at most.
//
// The context outlives the thread: handlers still queued at the stop (and
// what they hold) are released when the IoThread is destroyed, so an owner
// declares it before whatever those handlers use. Runs once: started and
// stopped by its owner's thread.
class IoThread {
public:
    using LogCategory = const QLoggingCategory& (*)();

    // `name`: 15 characters at most, for profilers and the benchmarks.
    IoThread(const char* name, LogCategory log, const char* what);
    // Stops the thread if it runs.
    ~IoThread();
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    boost::asio::io_context& context() { return io_; }

    // Runs the context on the thread. Once.
    void start();
    // Stops the context and joins the thread. Any number of times, started
    // or not.
    void stop();

private:
    boost::asio::io_context io_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
    const char* const name_;
    const LogCategory log_;
    const char* const what_;
};

} // namespace net
