/*
 * Hands out one future per language and fills them in order from a single background task, so that
 * a caller holds something to wait on before any filter exists. The task reads the user entries
 * once, then takes each filter from a mutex-guarded cache or builds it and stores it there. The
 * paths, promises and shared cache travel with the task, which so never reaches back into the
 * CensorBuilds object.
 */
#include "captions/censor_builds.h"

#include "captions/blocklist_file.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

struct CensorBuilds::Cache {
    struct Entry {
        QString language;
        QStringList user_entries;
        FilterPtr filter;
    };

    // The filter built before for this language from these entries.
    std::optional<FilterPtr> find(const QString& language, const QStringList& user_entries)
    {
        // The optional tells a miss from a stored null: a language without any entry is kept as
        // null and counts as found next time.
        std::lock_guard lock(mutex);
        const auto it = std::find_if(entries.begin(), entries.end(),
            [&](const Entry& e) { return e.language == language && e.user_entries == user_entries; });
        if (it == entries.end())
            return std::nullopt;
        return it->filter;
    }

    void keep(const QString& language, const QStringList& user_entries, FilterPtr filter)
    {
        std::lock_guard lock(mutex);
        // A changed blocklist replaces the language's old filter instead of taking a second slot.
        // Lookups do not reorder, so a ninth language pushes out the one stored longest ago.
        std::erase_if(entries, [&](const Entry& e) { return e.language == language; });
        entries.push_back({language, user_entries, std::move(filter)});
        while (entries.size() > CACHED_FILTERS)
            entries.pop_front();
    }

    std::mutex mutex;
    std::deque<Entry> entries; // oldest first
};

CensorBuilds::CensorBuilds(QString blocklist_path)
    : blocklist_path_(std::move(blocklist_path))
    , cache_(std::make_shared<Cache>())
{
}

std::vector<std::shared_future<CensorBuilds::FilterPtr>> CensorBuilds::build(
    const QStringList& languages, bool enabled)
{
    std::vector<std::shared_future<FilterPtr>> futures;
    if (!enabled) {
        for (qsizetype i = 0; i < languages.size(); ++i) {
            std::promise<FilterPtr> none;
            none.set_value(nullptr);
            futures.push_back(none.get_future().share());
        }
        return futures;
    }
    // The futures must be taken here, since the promises are moved into the task below.
    std::vector<std::promise<FilterPtr>> promises(std::size_t(languages.size()));
    for (auto& promise : promises)
        futures.push_back(promise.get_future().share());
    const QString path = blocklist_path_.isEmpty() ? captions::BLOCKLIST_FILE() : blocklist_path_;
    // Everything the build uses is its own: it may be let go at quit.
    builds_.start([languages, path, cache = cache_, promises = std::move(promises)](
                      const std::stop_token& stop, AbandonableWorker::Loan&) mutable {
        const QStringList user_entries = captions::read_blocklist_file(path);
        for (qsizetype i = 0; i < languages.size(); ++i) {
            auto& promise = promises[std::size_t(i)];
            // Quitting: nothing will filter any more, but no reader may wait forever.
            if (stop.stop_requested()) {
                promise.set_value(nullptr);
                continue;
            }
            if (auto kept = cache->find(languages[i], user_entries)) {
                promise.set_value(std::move(*kept));
                continue;
            }
            // Compiled without holding the cache's lock. Two overlapping builds may both make the
            // same filter; the later keep() then replaces the earlier one.
            FilterPtr filter = captions::build_language_filter(languages[i], true, user_entries);
            cache->keep(languages[i], user_entries, filter);
            promise.set_value(std::move(filter));
        }
    });
    return futures;
}
