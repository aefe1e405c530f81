#pragma once

#include "base/threads/worker_set.h"
#include "captions/censor.h"

#include <QString>
#include <QStringList>

#include <future>
#include <memory>
#include <vector>

// Builds the filters of a run's languages off the UI thread: compiling a
// large user blocklist takes long enough to freeze the window at every
// start, once per language. Each call reads the user blocklist file and
// builds on a thread of its own; a filter already built for the same
// language from the same entries is taken again, so a restart or a language
// change rebuilds nothing that did not change. UI thread.
class CensorBuilds {
public:
    using FilterPtr = Censor::FilterPtr;

    // `blocklist_path` as for Censor: empty, the file in the home directory.
    explicit CensorBuilds(QString blocklist_path = {});
    // A build still running at the end is let go after a short wait; it
    // finishes on its own and touches nothing of this object.
    ~CensorBuilds() = default;
    CensorBuilds(const CensorBuilds&) = delete;
    CensorBuilds& operator=(const CensorBuilds&) = delete;

    // The filters of `languages` in their order, each ready as soon as it is
    // built; the file is read once for all of them. With `enabled` false,
    // each is null at once.
    std::vector<std::shared_future<FilterPtr>> build(const QStringList& languages, bool enabled);

    // Filters kept for reuse: a run's five languages and the languages a
    // change of "Translate to" goes back and forth between.
    static constexpr std::size_t CACHED_FILTERS = 8;

private:
    struct Cache;

    QString blocklist_path_;
    std::shared_ptr<Cache> cache_; // shared with the builds, which may outlive this object
    WorkerSet builds_; // last: its end waits for the builds while the rest exists
};
