#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

// The tokens each language of the run has used so far, from the service's
// usage reports, for the operator to see what several languages cost. A
// connection reports its running total; a language's figure is the sum over
// its connections. Session thread writes, UI thread reads.
class RunUsage {
public:
    // A run starts into these languages (the primary first): every count is 0.
    void start(const QStringList& languages)
    {
        std::lock_guard lock(mutex_);
        languages_ = languages;
        totals_.clear();
    }

    // The newest running total of one connection of language `lane`.
    void report(int lane, long long connection, long long total_tokens)
    {
        std::lock_guard lock(mutex_);
        totals_[{lane, connection}] = total_tokens;
    }

    // Tokens per language, in the run's order.
    std::vector<std::pair<QString, long long>> per_language() const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<QString, long long>> out;
        for (const QString& language : languages_)
            out.emplace_back(language, 0);
        for (const auto& [key, total] : totals_) {
            if (key.first >= 0 && std::size_t(key.first) < out.size())
                out[std::size_t(key.first)].second += total;
        }
        return out;
    }

    // "Tokens reported by the service this run: English 1200 · Spanish 1180";
    // empty before a run. What the figures cost is not said: the service
    // does not document how its counts add up over a session.
    QString summary() const
    {
        QStringList parts;
        for (const auto& [language, tokens] : per_language())
            parts << QStringLiteral("%1 %2").arg(language).arg(tokens);
        return parts.isEmpty()
            ? QString()
            : QStringLiteral("Tokens reported by the service this run: ") + parts.join(QStringLiteral(" · "));
    }

private:
    mutable std::mutex mutex_;
    QStringList languages_;
    std::map<std::pair<int, long long>, long long> totals_;
};
