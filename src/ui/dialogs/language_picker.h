#pragma once

#include <QStringList>
#include <QWidget>

class QCompleter;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QStringListModel;
class QToolButton;

namespace dialogs {

// "Also translate into:": the chosen languages as chips in their order, each
// removed by a click, and a field that finds a language as it is typed
// (type, ↓, Enter; Enter alone takes the first match). The count says how
// many more may be added, and the field is off at the limit. UI thread.
class LanguagePicker : public QWidget {
    Q_OBJECT
public:
    LanguagePicker(QStringList languages, int limit, QWidget* parent);

    QStringList chosen() const { return chosen_; }
    // Takes `names` in their order, leaving out unknown ones, repeats, the
    // excluded one and those past the limit.
    void set_chosen(const QStringList& names);
    // The primary language: never offered, and dropped when chosen.
    void set_excluded(const QString& name);
    // Adds one language; false when it is unknown, excluded, chosen already
    // or the limit is reached.
    bool add(const QString& name);
    void remove(const QString& name);

    QLineEdit* field() const { return field_; }
    QLabel* count() const { return count_; }
    // The chip of `name`, or null.
    QToolButton* chip(const QString& name) const;

signals:
    void changed();

private:
    void refresh();
    void add_typed();

    QStringList languages_;
    int limit_;
    QStringList chosen_;
    QString excluded_;
    QHBoxLayout* chips_ = nullptr;
    QLineEdit* field_ = nullptr;
    QLabel* count_ = nullptr;
    QStringListModel* offered_ = nullptr;
    QCompleter* completer_ = nullptr;
};

} // namespace dialogs
