#include "app/translation_display.h"

#include "audio/idle_meter.h"
#include "audio/meter.h"
#include "base/product.h"
#include "captions/caption_constants.h"
#include "secrets/secret_store.h"
#include "session/language_table.h"
#include "session/session_credential.h"
#include "settings/settings_keys.h"
#include "ui/caption_screen.h"
#include "ui/dialogs/update_prompt.h"
#include "ui/level_meter.h"
#include "ui/main_window.h"
#include "ui/status.h"
#include "ui/window_overlay.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTextCursor>

namespace {

constexpr int FIRST_DRAIN_MS = 100;
constexpr int DRAIN_INTERVAL_MS = 50;
constexpr int GAIN_SAVE_DELAY_MS = 600;
constexpr int AI_NOTICE_DELAY_MS = 900;

const QString MUTED_STATUS = QStringLiteral("🔇 Muted — nothing is translated until you press Unmute");

} // namespace

TranslationDisplay::TranslationDisplay()
    : TranslationDisplay(Options{})
{
}

TranslationDisplay::TranslationDisplay(Options options)
    : settings_file(options.settings_path)
    , overlay_server([this] { return caption_state.reported_caption(); })
    , cloud_relay([this] { return caption_state.reported_caption(); },
          [this] { return read_stored_secret(secrets::RELAY_CREDENTIAL).value; })
    , options_(std::move(options))
{
    config.replace(settings_file.load());

    const double gain = settings::mic_gain(config);
    mic_gain = gain;

    MainWindow::Initial initial;
    initial.languages = LANGUAGES_SORTED;
    initial.language = settings::target_language(config);
    initial.speak = settings::audio_out_enabled(config);
    initial.gain = gain;
    root_ = std::make_unique<MainWindow>(initial);
    _set_app_icon();

    MainWindow& w = *root_;
    connect(w.mute_btn, &QPushButton::clicked, this, &TranslationDisplay::toggle_mute);
    connect(w.clear_btn, &QPushButton::clicked, this, &TranslationDisplay::clear_output);
    connect(w.start_btn, &QPushButton::clicked, this, &TranslationDisplay::quick_start);
    connect(w.stop_btn, &QPushButton::clicked, this, &TranslationDisplay::stop_translation);
    // "activated" also fires for the entry already shown, as a choice should.
    connect(w.lang_menu, &QComboBox::activated, this, &TranslationDisplay::_quick_lang_changed);
    connect(w.speak_chk, &QCheckBox::clicked, this, &TranslationDisplay::_quick_speak_changed);
    connect(w.settings_btn, &QPushButton::clicked, this, &TranslationDisplay::show_settings);
    connect(w.help_btn, &QPushButton::clicked, this, &TranslationDisplay::show_help);
    connect(w.guide_btn, &QPushButton::clicked, this, &TranslationDisplay::open_online_guide);
    connect(w.gain_scale, &QSlider::valueChanged, this, [this](int position) {
        _gain_changed(QString::number(MainWindow::slider_to_gain(position), 'f', 1));
    });
    // The slider reports its start value once when the window is first shown.
    connect(&w, &MainWindow::first_shown, this, [this] {
        _gain_changed(QString::number(MainWindow::slider_to_gain(root_->gain_scale->value()), 'f', 1));
    });
    connect(&w, &MainWindow::close_requested, this, &TranslationDisplay::quit);

    meter_timer_.setInterval(METER_INTERVAL_MS);
    connect(&meter_timer_, &QTimer::timeout, this, &TranslationDisplay::_update_level_bar);
    meter_timer_.start();
    idle_meter_ = std::make_unique<IdleMeter>(run_flags, mic_gain, audio_level, config);
    session = std::make_unique<SessionController>(SessionEnvironment{run_flags, text_queue, config, mic_gain,
        audio_level, muted, _session_ready, session_callbacks(), [this] {
            return _session_credential([this] { return read_stored_secret(secrets::GEMINI_API_KEY); });
        }});

    set_status(product::STATUS_START);

    auto shortcut = [&](QKeySequence key, auto method) {
        auto* s = new QShortcut(key, &w);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, method);
    };
    shortcut(QKeySequence(Qt::Key_F1), &TranslationDisplay::show_settings);
    shortcut(QKeySequence(Qt::Key_F2), &TranslationDisplay::toggle_overlay);
    shortcut(QKeySequence(Qt::Key_Escape), &TranslationDisplay::quit);
    shortcut(QKeySequence(Qt::Key_F11), &TranslationDisplay::toggle_fullscreen);

    caption_screen_ = std::make_unique<CaptionScreen>(root_.get(),
        CaptionScreen::Hooks{[this] { return caption_state.reported_caption(); },
            [this](const QString& text) { set_status(text); }, [this] { restore_idle_or_running_status(); }});
    connect(w.screen_btn, &QPushButton::clicked, this, &TranslationDisplay::toggle_caption_screen);

    poll_timer_.setSingleShot(true);
    connect(&poll_timer_, &QTimer::timeout, this, &TranslationDisplay::poll_queue);
    poll_timer_.start(FIRST_DRAIN_MS); // not timed: the window is not shown yet

    gain_save_timer_.setSingleShot(true);
    gain_save_timer_.setInterval(GAIN_SAVE_DELAY_MS);
    connect(&gain_save_timer_, &QTimer::timeout, this,
        [this] { _save_config_key(settings::MIC_GAIN.name, mic_gain.load()); });

    if (settings::obs_enabled(config))
        start_obs_server();
    if (settings::cloud_overlay_enabled(config))
        cloud_relay.start_cloud_overlay(config);
    if (!settings::ai_notice_shown(config))
        QTimer::singleShot(AI_NOTICE_DELAY_MS, this, &TranslationDisplay::_show_ai_notice);
    if (options_.check_for_update)
        _check_for_update();
}

TranslationDisplay::~TranslationDisplay()
{
    flush_gain_save();
    run_flags.is_running = false;
    session.reset();
    idle_meter_.reset();
}

int TranslationDisplay::run()
{
    root_->show();
    return QApplication::exec();
}

void TranslationDisplay::quit()
{
    run_flags.is_running = false;
    if (session)
        session->shutdown();
    flush_gain_save();
    if (ui_timing_)
        ui_timing_->write();
    // The window goes at once; the run's threads wind down behind it.
    root_->hide();
    QCoreApplication::quit();
}

void TranslationDisplay::flush_gain_save()
{
    // The last gain must not be lost to a quit inside the 600 ms wait.
    if (gain_save_timer_.isActive()) {
        gain_save_timer_.stop();
        _save_config_key(settings::MIC_GAIN.name, mic_gain.load());
    }
}

void TranslationDisplay::toggle_fullscreen()
{
    root_->setWindowState(root_->windowState() ^ Qt::WindowFullScreen);
}

void TranslationDisplay::_set_app_icon()
{
    const QString base
        = options_.resource_dir.isEmpty() ? QCoreApplication::applicationDirPath() : options_.resource_dir;
    for (const QString& candidate :
        {QStringLiteral("assets/icon-192.png"), QStringLiteral("website/assets/icon-192.png")}) {
        const QString path = QDir(base).filePath(candidate);
        if (!QFileInfo::exists(path))
            continue;
        QImage image;
        if (image.load(path, "PNG")) {
            _icon_img = image;
            const QIcon icon(QPixmap::fromImage(_icon_img));
            root_->setWindowIcon(icon);
            QApplication::setWindowIcon(icon);
        }
        return;
    }
}

void TranslationDisplay::set_status(const QString& text)
{
    status_var_ = text;
    _update_status_dot();
}

void TranslationDisplay::_update_status_dot()
{
    const StatusView view = derive_status(status_var_);
    status_text_var_ = view.text;
    root_->status->setText(view.text);
    root_->status_dot->set_colour(QColor(view.dot_colour));
}

void TranslationDisplay::poll_queue()
{
    if (ui_timing_)
        ui_timing_->drain_started();
    while (auto text = text_queue.try_pop()) {
        const UiMessage message = classify_ui_message(*text);
        switch (message.kind) {
        case UiMessageKind::Error:
            set_status(QStringLiteral("🔴 ") + message.body);
            break;
        case UiMessageKind::Status:
            set_status(QStringLiteral("🟡 ") + message.body);
            break;
        case UiMessageKind::Ok:
            // A run's "[OK]" drained after its Stop must not turn the line green.
            if (run_flags.is_running && _running_status && !_running_status->isEmpty())
                set_status(*_running_status);
            break;
        case UiMessageKind::Caption:
            if (!caption_state.captions_hidden())
                append_caption(message.body);
            break;
        }
    }
    poll_timer_.start(DRAIN_INTERVAL_MS);
    if (ui_timing_)
        ui_timing_->drain_scheduled(DRAIN_INTERVAL_MS);
}

void TranslationDisplay::append_caption(const QString& text)
{
    QPlainTextEdit* area = root_->text_display;
    QTextCursor cursor(area->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    area->moveCursor(QTextCursor::End);
    area->ensureCursorVisible();
    if (ui_timing_)
        ui_timing_->caption_shown();
    // characterCount() includes the final paragraph separator.
    const int count = area->document()->characterCount() - 1;
    if (count >= CAPTION_AREA_LIMIT) {
        QTextCursor cut(area->document());
        cut.setPosition(0);
        cut.setPosition(count - CAPTION_AREA_KEEP, QTextCursor::KeepAnchor);
        cut.removeSelectedText();
    }
}

void TranslationDisplay::_update_level_bar()
{
    const MeterFrame frame = meter_frame(_meter_shown, audio_level.load());
    _meter_shown = frame.shown;
    root_->level_canvas->set_bar(frame.width_px, QColor(frame.colour));
}

void TranslationDisplay::toggle_mute()
{
    muted = !muted;
    if (muted) {
        root_->mute_btn->setText(QStringLiteral("🔴 Unmute"));
        set_status(MUTED_STATUS);
        return;
    }
    root_->mute_btn->setText(QStringLiteral("🔇 Mute"));
    restore_idle_or_running_status();
}

void TranslationDisplay::_gain_changed(const QString& value)
{
    bool ok = false;
    const double gain = value.toDouble(&ok);
    if (!ok)
        return;
    mic_gain = gain;
    root_->gain_label->setText(QStringLiteral("Gain %1×").arg(gain, 0, 'f', 1));
    config.set(settings::MIC_GAIN.name, gain);
    gain_save_timer_.start();
}

void TranslationDisplay::_save_config_key(const std::string& key, const Json& value)
{
    settings_file.save_key(key, value);
}

void TranslationDisplay::toggle_overlay()
{
    overlay_mode = !overlay_mode;
    if (auto error = set_window_transparent(root_.get(), root_->text_display, overlay_mode)) {
        overlay_mode = false;
        set_status(QStringLiteral("🔴 Transparency not supported: ") + *error);
        return;
    }
    root_->setWindowFlag(Qt::WindowStaysOnTopHint, overlay_mode);
    root_->set_controls_visible(!overlay_mode);
    root_->text_display->viewport()->setCursor(overlay_mode ? Qt::BlankCursor : Qt::IBeamCursor);
    root_->show();
}

void TranslationDisplay::clear_output()
{
    root_->text_display->clear();
    const bool hidden = caption_state.toggle_hidden();
    audio_playback.flush();
    propresenter._clear_propresenter();
    if (hidden) {
        root_->clear_btn->setText(captions::BUTTON_SHOW);
        set_status(captions::STATUS_CAPTIONS_HIDDEN);
        return;
    }
    root_->clear_btn->setText(captions::BUTTON_CLEAR);
    restore_idle_or_running_status();
}

void TranslationDisplay::restore_idle_or_running_status()
{
    // While a run is still connecting the status stays as it is.
    if (run_flags.is_running && _session_ready) {
        if (_running_status)
            set_status(*_running_status);
    } else if (!run_flags.is_running) {
        set_status(product::STATUS_READY);
    }
}

void TranslationDisplay::start_obs_server()
{
    if (auto failure = overlay_server.start_obs_server(config))
        set_status(*failure);
}

void TranslationDisplay::restart_obs_server()
{
    if (auto failure = overlay_server.restart_obs_server(config))
        set_status(*failure);
}

void TranslationDisplay::toggle_caption_screen()
{
    caption_screen_->toggle_caption_screen();
}

secrets::ReadResult TranslationDisplay::read_stored_secret(const QString& key)
{
    auto result = keychain_thread.call<secrets::ReadResult>(
        [key] { return secrets::read_secret(key); }, std::chrono::seconds(5));
    return result.value_or(secrets::ReadResult{});
}
