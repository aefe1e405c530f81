#pragma once

#include <QString>
#include <QStringList>

namespace dialogs {

// The pieces of a version text that count: those made only of the digits
// 0-9, in order, without leading zeros ("1.16b" -> {"1"}). Pure.
QStringList version_pieces(const QString& version);

// Compares piece by piece from the left; a list that is a prefix of the
// other is older. Returns <0, 0 or >0 like strcmp. Numbers of any length
// compare correctly. Pure.
int compare_versions(const QString& a, const QString& b);

// True when `running` is older than `latest`.
inline bool is_older(const QString& running, const QString& latest)
{
    return compare_versions(running, latest) < 0;
}

} // namespace dialogs
