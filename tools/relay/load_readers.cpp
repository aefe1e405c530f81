/*
 * Holds many event-stream connections to a relay and measures lost events, latency and recovery
 * after drops. run_readers spreads the Readers over Shards, each with one thread and its own
 * io_context. A Reader runs as a chain of handlers from connect through request, wait, read and
 * parse, and goes through retry back to connect when something fails. Meanwhile the main thread
 * polls ten times a second, passes the steady-state start and the marks through the atomics in
 * Shared, and posts progress checks into the shards. Statistics are merged only after the threads
 * are joined, so they need no locks.
 */
#include "load_readers.h"

#include "load_summary.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <random>
#include <sstream>
#include <string_view>
#include <thread>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t MAX_LANGUAGES = 16;
constexpr std::size_t MAX_MARKS = 16;
// A connection's first moments replay what it missed; its events count as
// live (latency) only after this.
constexpr std::chrono::seconds LIVE_AFTER{2};
// Applies to what remains after the complete blocks are taken out, so it limits a single
// unfinished block and not the traffic of a connection.
constexpr std::size_t MAX_PENDING_BYTES = 1024 * 1024;
constexpr std::size_t MAX_HEAD_BYTES = 16384;

// Set from the signal handler (on whichever thread takes it), read by the
// main thread: a lock-free atomic, safe in both.
std::atomic<int> g_marks{0};
// A handler that needed a lock could interrupt the very thread holding it and hang.
static_assert(std::atomic<int>::is_always_lock_free);
extern "C" void on_mark(int)
{
    g_marks.fetch_add(1);
}

// Compared with the time the publisher put into each event, so latency is only as good as the
// agreement between the two machines' clocks.
double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// What every thread reads and the main thread writes.
struct Shared {
    // A reference: the options must outlive the shards.
    const ReaderOptions& o;
    tcp::endpoint target;
    // The highest seq seen so far per language. A dropped reader takes it as the point it has to
    // reach again.
    std::array<std::atomic<std::uint64_t>, MAX_LANGUAGES> newest{}; // by any reader
    std::array<std::atomic<std::int64_t>, MAX_MARKS> marks{}; // steady-clock ns
    std::atomic<std::size_t> mark_count{0};
    // Starts at the largest value, so no sample counts as steady until the main thread stores a
    // real time.
    std::atomic<std::int64_t> steady_from{LLONG_MAX};
    std::atomic<bool> stopping{false};

    static std::int64_t ns(Clock::time_point t) { return t.time_since_epoch().count(); }
    // False before the steady state and for settle_seconds after each mark. With 10 s of settling,
    // a mark at 100 s leaves out samples from 100 s up to, but not including, 110 s.
    bool steady(Clock::time_point now) const
    {
        if (ns(now) < steady_from.load())
            return false;
        const auto settle
            = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.settle_seconds));
        for (std::size_t i = 0; i < std::min(mark_count.load(), MAX_MARKS); ++i)
            if (ns(now) >= marks[i].load() && ns(now) < marks[i].load() + settle.count())
                return false;
        return true;
    }
};

using Stats = LoadSummary;

class Reader;

// One thread's readers, run by its own io_context; nothing here is shared
// with other threads but the atomics.
struct Shard {
    explicit Shard(Shared& s, unsigned seed)
        : shared(s)
        , random(seed)
    {
    }
    Shared& shared;
    asio::io_context io{1};
    // Declared after io and so destroyed before it: the sockets and timers inside the readers
    // depend on that io_context.
    std::vector<std::unique_ptr<Reader>> readers;
    Stats stats;
    std::array<char, 65536> buffer{}; // read into just before parsing, so one for all
    std::minstd_rand random;
    // Written on the shard's thread and summed by the main thread, hence atomic, unlike stats.
    std::atomic<std::size_t> held{0}, done{0};
    std::thread thread;
};

// One stream that reconnects for the whole run. At most one asynchronous operation is outstanding,
// so the fields need no lock. The handlers capture a plain this, so a Reader must neither move nor
// die while its io_context runs. last_ survives reconnects and is what losses and duplicates are
// judged by.
class Reader {
public:
    Reader(Shard& shard, std::size_t lang, asio::ip::address_v4 source)
        : shard_(shard)
        , lang_(lang)
        , source_(source)
        , socket_(shard.io)
        , timer_(shard.io)
    {
    }

    void start(Clock::duration after)
    {
        timer_.expires_after(after);
        timer_.async_wait([this](boost::system::error_code ec) {
            if (!ec)
                connect();
        });
    }

    std::size_t lang() const { return lang_; }
    // True at once for a final seq of 0, a language without events.
    bool has(std::uint64_t seq) const { return last_ >= seq; }
    std::uint64_t last() const { return last_; }
    bool dropped_ever() const { return dropped_ever_; }

private:
    void connect()
    {
        boost::system::error_code ec;
        socket_ = tcp::socket(shard_.io);
        socket_.open(tcp::v4(), ec);
        if (!ec) {
            // The port is picked at connect, per destination, so one source
            // address is not limited to one range of ports for all.
            const int one = 1;
            ::setsockopt(socket_.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
            socket_.bind(tcp::endpoint(source_, 0), ec);
        }
        if (ec) {
            ++shard_.stats.connect_failures;
            return retry();
        }
        socket_.async_connect(shard_.shared.target, [this](boost::system::error_code e) {
            if (e) {
                ++shard_.stats.connect_failures;
                return retry();
            }
            send_request();
        });
    }

    void send_request()
    {
        const ReaderOptions& o = shard_.shared.o;
        // A member and not a local, because async_write keeps using the bytes after this function
        // has returned.
        request_ = "GET /e/" + o.event + "/events?lang=" + o.languages[lang_]
            + " HTTP/1.1\r\nHost: relay\r\nAccept: text/event-stream\r\n";
        // Asks the relay to go on after the last event received. A reader that has none yet sends
        // no header.
        if (last_ > 0)
            request_ += "Last-Event-ID: " + std::to_string(last_) + "\r\n";
        request_ += "\r\n";
        asio::async_write(socket_, asio::buffer(request_), [this](boost::system::error_code ec, std::size_t) {
            if (ec)
                return retry();
            // Without this, read_some on a drained socket would block the shard's thread and with
            // it all its other readers.
            socket_.non_blocking(true, ec);
            wait();
        });
    }

    void wait()
    {
        // Waits for readiness without handing over a buffer, which lets idle connections share the
        // shard's single one.
        socket_.async_wait(tcp::socket::wait_read, [this](boost::system::error_code ec) {
            if (ec)
                return retry();
            read();
        });
    }

    void read()
    {
        // Reads until the socket is drained. The end of the stream also arrives as an error and
        // leads to retry. Each way out starts exactly one follow-up, wait or retry, which keeps
        // the chain single.
        for (;;) {
            boost::system::error_code ec;
            const std::size_t n = socket_.read_some(asio::buffer(shard_.buffer), ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again)
                return wait();
            if (ec)
                return retry();
            // The bytes must be copied out before returning to the io_context, as the next reader
            // overwrites the buffer.
            pending_.append(shard_.buffer.data(), n);
            if (!parse())
                return retry();
        }
    }

    // False: a refusal, or more than a reader should ever hold.
    bool parse()
    {
        if (!head_done_) {
            const auto end = pending_.find("\r\n\r\n");
            if (end == std::string::npos)
                return pending_.size() < MAX_HEAD_BYTES;
            // The status is read at offset 9, after "HTTP/1.1 ". Anything that does not look like
            // an HTTP head is counted as refused with status 0.
            const int status
                = pending_.starts_with("HTTP/1.") && end > 12 ? std::atoi(pending_.c_str() + 9) : 0;
            if (status != 200) {
                ++shard_.stats.refused[status];
                return false;
            }
            head_done_ = true;
            // The same read may have brought the first events behind the head; they stay in
            // pending_ for the loop below.
            pending_.erase(0, end + 4);
            on_connected();
        }
        std::size_t from = 0;
        // A blank line ends a block. From "a\n\nb\n\nc" the blocks a and b are handled and c waits
        // for more bytes. The erase comes after the loop, because the blocks are views into
        // pending_ and one erase is cheaper than one per block.
        for (std::size_t end; (end = pending_.find("\n\n", from)) != std::string::npos; from = end + 2)
            on_block(std::string_view(pending_).substr(from, end - from));
        pending_.erase(0, from);
        return pending_.size() < MAX_PENDING_BYTES;
    }

    void on_connected()
    {
        connected_ = true;
        connected_at_ = Clock::now();
        failures_ = 0;
        ++shard_.held;
        // A reader that had already received everything up to its target has nothing to wait for:
        // it has caught up as soon as it is connected.
        if (recovering_ && last_ >= target_)
            caught_up(connected_at_);
    }

    void on_block(std::string_view block)
    {
        const auto data = block.find("data: ");
        if (data == std::string_view::npos)
            return; // a comment or the retry line
        const std::string_view json = block.substr(data + 6);
        std::uint64_t seq = 0;
        double t = 0;
        const auto s = json.find("\"seq\":");
        const auto tt = json.find("\"t\":");
        // from_chars takes an explicit end, which a view without a terminator needs. It skips no
        // blanks, so a space after either colon makes the event malformed.
        if (s == std::string_view::npos || tt == std::string_view::npos
            || std::from_chars(json.data() + s + 6, json.data() + json.size(), seq).ec != std::errc{}
            || std::from_chars(json.data() + tt + 4, json.data() + json.size(), t).ec != std::errc{}) {
            ++shard_.stats.malformed; // not an event of the relay's shape
            return;
        }
        on_event(seq, t);
    }

    // Judges an event against last_, which only moves up. With last_ at 10, seq 10 is a duplicate,
    // 8 is out of order, and 13 adds one gap and two lost events (11 and 12).
    void on_event(std::uint64_t seq, double t)
    {
        Stats& st = shard_.stats;
        const auto now = Clock::now();
        ++st.events;
        if (seq == last_) {
            ++st.duplicated;
        } else if (seq < last_) {
            ++st.out_of_order;
        } else {
            // The first event of a reader is seq 1: the run is shorter than
            // what each stream keeps.
            if (seq > last_ + 1) {
                st.lost += seq - last_ - 1;
                ++st.gaps;
            }
            last_ = seq;
            auto& newest = shard_.shared.newest[lang_];
            // Raises the shared maximum without a lock. A failed exchange reloads n, and the loop
            // ends once this seq is stored or another thread has stored one at least as high.
            for (std::uint64_t n = newest.load(); n < seq && !newest.compare_exchange_weak(n, seq);) { }
        }
        if (recovering_ && last_ >= target_)
            caught_up(now);
        // Replayed events carry old times and would look like huge latencies, so a recovering
        // reader adds none until it has caught up.
        if (!recovering_ && now - connected_at_ >= LIVE_AFTER) {
            const double ms = (wall_seconds() - t) * 1000;
            st.live.add(ms);
            if (shard_.shared.steady(now))
                st.steady.add(ms);
        }
    }

    void caught_up(Clock::time_point now)
    {
        recovering_ = false;
        ++shard_.stats.caught_up;
        // Measured from the drop, so it includes the waiting and the failed attempts as well as
        // the replay.
        shard_.stats.catch_up.add(std::chrono::duration<double, std::milli>(now - dropped_at_).count());
    }

    // The common way back after a failure at any stage. A half-received block is thrown away,
    // since a new connection starts with a new head; last_ stays, for the next request.
    void retry()
    {
        boost::system::error_code ignored;
        socket_.close(ignored);
        head_done_ = false;
        pending_.clear();
        const bool was_connected = connected_;
        // connected_ is set only after a 200, so refused or failed attempts are not counted as
        // drops and do not lower held a second time.
        if (connected_) {
            connected_ = false;
            --shard_.held;
            ++shard_.stats.drops;
            dropped_ever_ = true;
            // A second drop during recovery keeps the first time and target, so the catch-up time
            // covers the whole interruption.
            if (!recovering_) {
                recovering_ = true;
                dropped_at_ = Clock::now();
                target_ = shard_.shared.newest[lang_].load();
            }
        }
        if (shard_.shared.stopping)
            return;
        // At once (spread over 200 ms, as browsers do) after a drop; slower
        // and slower while the relay refuses, up to 2 s.
        const int jitter = static_cast<int>(shard_.random() % 200);
        // A drop retries with no backoff. If the attempts after it fail, they wait 200, 400, 800,
        // 1600 and then 2000 ms, each plus up to 199 ms of jitter. A reader that never connected
        // starts at 100 ms. Capping the shift at 5 keeps it from overflowing.
        const int backoff = was_connected ? 0 : std::min(2000, 100 << std::min(failures_, 5u));
        ++failures_;
        timer_.expires_after(std::chrono::milliseconds(backoff + jitter));
        timer_.async_wait([this](boost::system::error_code ec) {
            if (!ec)
                connect();
        });
    }

    Shard& shard_;
    const std::size_t lang_;
    const asio::ip::address_v4 source_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    std::string request_;
    std::string pending_;
    bool head_done_ = false;
    bool connected_ = false;
    bool recovering_ = false;
    bool dropped_ever_ = false;
    unsigned failures_ = 0;
    std::uint64_t last_ = 0;
    std::uint64_t target_ = 0;
    Clock::time_point connected_at_{};
    Clock::time_point dropped_at_{};
};

// Empty while the file cannot be opened, which the main loop takes as the publisher still running.
// Reads just the flat form the publisher writes: {"en":120,"de":118} gives en 120 and de 118.
std::optional<std::map<std::string, std::uint64_t>> read_final(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    std::map<std::string, std::uint64_t> last;
    for (std::size_t q = text.find('"'); q != std::string::npos; q = text.find('"', q)) {
        const auto close = text.find('"', q + 1);
        const auto colon = text.find(':', close);
        if (close == std::string::npos || colon == std::string::npos)
            break;
        last[text.substr(q + 1, close - q - 1)] = std::strtoull(text.c_str() + colon + 1, nullptr, 10);
        // On to the comma before the next name. After the last pair this is npos, and the search
        // from there ends the loop.
        q = text.find(',', colon);
    }
    return last;
}

} // namespace

int run_readers(const ReaderOptions& o)
{
    boost::system::error_code ec;
    Shared shared{.o = o, .target = tcp::endpoint(asio::ip::make_address_v4(o.host, ec), o.port)};
    std::vector<asio::ip::address_v4> sources;
    for (const auto& s : o.sources)
        sources.push_back(asio::ip::make_address_v4(s, ec));
    // More languages than MAX_LANGUAGES would index past the end of Shared::newest.
    if (ec || sources.empty() || o.languages.empty() || o.languages.size() > MAX_LANGUAGES
        || o.threads == 0) {
        std::fprintf(stderr, "readers: bad addresses or languages\n");
        return 2;
    }
    std::signal(SIGUSR1, on_mark);
    std::vector<std::unique_ptr<Shard>> shards;
    // A different seed per shard, so that the shards do not draw the same jitter and reconnect in
    // step.
    for (unsigned i = 0; i < o.threads; ++i)
        shards.push_back(std::make_unique<Shard>(shared, 7919 * (i + 1)));
    for (std::size_t i = 0; i < o.readers; ++i) {
        Shard& shard = *shards[i % shards.size()];
        shard.readers.push_back(
            std::make_unique<Reader>(shard, i % o.languages.size(), sources[i % sources.size()]));
        // Spreads the connects: at 500 per second, reader 1000 starts after 2 s. The timers are
        // set before the threads exist, so no other thread touches them yet.
        shard.readers.back()->start(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(i) / o.connects_per_second)));
    }
    const auto start = Clock::now();
    for (auto& s : shards)
        s->thread = std::thread([&io = s->io] {
            // Keeps run() from returning while a shard has nothing to do; io.stop() ends it below.
            auto work = asio::make_work_guard(io);
            io.run();
        });

    std::size_t peak = 0;
    int marks_seen = 0;
    bool ready = false;
    std::optional<Clock::time_point> all_held_at, final_at;
    std::optional<std::map<std::string, std::uint64_t>> final_seq;
    std::vector<std::uint64_t> final_by_lang(o.languages.size(), 0);
    auto next_report = start;
    bool drained = false;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto now = Clock::now();
        std::size_t held = 0, done = 0;
        for (auto& s : shards) {
            held += s->held;
            done += s->done;
        }
        peak = std::max(peak, held);
        if (!all_held_at && held == o.readers)
            all_held_at = now;
        // A moment after all came, the replays of their first connection are
        // over: steady state, and the script measures the relays' memory.
        if (all_held_at && !ready && now - *all_held_at >= std::chrono::seconds(2)) {
            ready = true;
            // Set once. Later drops do not end the steady state; a mark takes a disturbance out of
            // it.
            shared.steady_from = Shared::ns(now);
            if (!o.ready_file.empty())
                std::ofstream(o.ready_file) << held << "\n";
        }
        // Signals that arrive between two polls become one mark, timed at the poll. Marks beyond
        // MAX_MARKS are ignored.
        if (const int m = g_marks.load(); m != marks_seen) {
            marks_seen = m;
            const std::size_t i = shared.mark_count.load();
            if (i < MAX_MARKS) {
                // The time is stored before the count, so a shard that sees the new count also
                // sees the time that belongs to it.
                shared.marks[i] = Shared::ns(now);
                shared.mark_count = i + 1;
            }
        }
        if (!final_seq && (final_seq = read_final(o.final_file))) {
            final_at = now;
            // A language absent from the file gets 0, which each of its readers has already
            // reached.
            for (std::size_t l = 0; l < o.languages.size(); ++l)
                final_by_lang[l] = (*final_seq)[o.languages[l]];
        }
        if (final_seq) {
            if (done == o.readers) {
                drained = true;
                break;
            }
            if (now - *final_at > std::chrono::duration<double>(o.drain_seconds))
                break;
            // last_ belongs to the shard's thread, so the comparison runs there and the sum is
            // picked up on a later pass. final_by_lang no longer changes by then and outlives the
            // threads, so the tasks may read it by reference.
            for (auto& s : shards)
                asio::post(s->io, [&shard = *s, &final_by_lang] {
                    std::size_t n = 0;
                    for (const auto& r : shard.readers)
                        n += r->has(final_by_lang[r->lang()]) ? 1 : 0;
                    shard.done = n;
                });
        }
        // Ends the run even if the final file never appears.
        if (now - start > std::chrono::duration<double>(o.max_seconds))
            break;
        if (now >= next_report) {
            next_report = now + std::chrono::seconds(5);
            std::fprintf(stderr, "readers: %.0f s, %zu held\n",
                std::chrono::duration<double>(now - start).count(), held);
        }
    }
    // Set before the contexts stop, so that a reader failing in between does not schedule another
    // connect. The joins must come before the statistics are read.
    shared.stopping = true;
    for (auto& s : shards) {
        s->io.stop();
        s->thread.join();
    }

    // The threads are gone: their state is read here alone.
    LoadSummary all;
    all.readers = o.readers;
    all.peak_held = peak;
    all.sources = sources.size();
    all.processes = 1;
    all.drained = drained ? 1 : 0;
    for (auto& s : shards) {
        all.merge(s->stats);
        for (const auto& r : s->readers) {
            all.reconnected += r->dropped_ever() ? 1 : 0;
            const std::uint64_t want = final_by_lang[r->lang()];
            // Without a final file each reader counts as unfinished but adds nothing to missing,
            // as want is 0. With a final seq of 120, a reader that stopped at 117 adds 3.
            if (!final_seq || r->last() < want) {
                ++all.unfinished;
                all.missing += want > r->last() ? want - r->last() : 0;
            }
        }
    }
    if (!o.results_file.empty() && !all.write(o.results_file)) {
        std::fprintf(stderr, "readers: cannot write %s\n", o.results_file.c_str());
        return 1;
    }
    print_summary(all, {});
    return all.correct() ? 0 : 1;
}
