// The OBS stream captions' figures under talkative speech, in real time:
// a speaker at about 25 characters a second (faster than the 17 a viewer
// reads) in Spanish, French, German and Portuguese, each for `seconds`,
// into the fake obs-websocket server over loopback. Prints the requests a
// second and the closest two, the largest caption (rows, columns, bytes),
// the characters outside the 608 set per language (OBS would drop them),
// and the time from a sentence's last word to the request holding it.
//   obs_captions_bench [seconds per language]
#include "fake_obs_server.h"
#include "outputs/cea608_text.h"
#include "outputs/obs_stream_captions.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

namespace {

struct Speech {
    const char* language;
    const char* text;
};

// Typographic quotes, dashes and ellipses as a translation brings them.
const Speech SPEECH[] = {
    {"Spanish",
        "Hermanos, ¿qué nos enseña hoy la lectura? “Señor, tu misericordia es grande” — dijo el "
        "salmista… ¡Qué alegría estar aquí juntos! Pedimos por los niños, los ancianos y los "
        "enfermos; que el año que empieza traiga paz a cada corazón y a cada familia."},
    {"French",
        "Chers amis, bienvenue à tous ! « Ce n’est qu’un début », disait‐il — et pourtant… "
        "Nous prions pour nos sœurs et nos frères, pour l’œuvre commune, où chacun a sa place, "
        "même ceux qui hésitent encore à franchir la porte de l’église."},
    {"German",
        "Liebe Gemeinde, grüß Gott! „Fürchtet euch nicht“, heißt es – und dennoch … Wir beten "
        "für die Kranken, für die Älteren und für alle, die heute nicht hier sein können; möge "
        "Gottes Segen über unserer Stadt und über allen Straßen liegen."},
    {"Portuguese",
        "Queridos irmãos, sejam bem‐vindos! “Não tenhais medo”, disse o Senhor — e nós "
        "acreditamos… Rezamos pelas crianças, pelos avós e por quem está só; que a nossa "
        "oração chegue a cada coração, em cada cidade e em cada nação."},
};

long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;

    FakeObsServer obs(QStringLiteral("bench-password"));
    if (obs.listen() == 0) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    UiQueue queue;
    ObsStreamCaptions output(queue, [](QObject* context, ObsStreamCaptions::Answer done) {
        QMetaObject::invokeMethod(
            context, [done] { done(QStringLiteral("bench-password")); }, Qt::QueuedConnection);
    });
    output.setup(Json{{"obs_captions_enabled", true}, {"obs_captions_host", "127.0.0.1"},
        {"obs_captions_port", std::to_string(obs.port())}});

    // Words go out as a talkative speaker's: a word every word-length / 25 s.
    std::size_t speech = 0;
    QStringList words = QString::fromUtf8(SPEECH[0].text).split(u' ');
    qsizetype next_word = 0;
    long long language_ends = now_ns() + seconds * 1'000'000'000LL;
    std::map<std::string, std::pair<long long, long long>> spans; // language → [from, to)
    std::vector<std::pair<long long, QString>> sentence_ends; // a sentence's last word, when said
    spans[SPEECH[0].language].first = now_ns();
    QTimer speaker;
    speaker.setSingleShot(true);
    QObject::connect(&speaker, &QTimer::timeout, &app, [&] {
        if (now_ns() >= language_ends) {
            output.caption_ended(QString());
            spans[SPEECH[speech].language].second = now_ns() + 3'000'000'000LL; // its last blocks
            if (++speech == std::size(SPEECH)) {
                QTimer::singleShot(4000, &app, &QCoreApplication::quit);
                return;
            }
            words = QString::fromUtf8(SPEECH[speech].text).split(u' ');
            next_word = 0;
            language_ends = now_ns() + 3'000'000'000LL + seconds * 1'000'000'000LL;
            spans[SPEECH[speech].language].first = now_ns() + 3'000'000'000LL;
            speaker.start(3000); // a pause between languages: the silence break
            return;
        }
        const QString word = words[next_word];
        next_word = (next_word + 1) % words.size();
        output.text_added(QStringLiteral(" ") + word);
        const QChar last = word.isEmpty() ? QChar() : word.back();
        if (last == u'.' || last == u'!' || last == u'?' || last == QChar(0x2026))
            sentence_ends.emplace_back(now_ns(), cea608::mapped(word));
        speaker.start(int((word.size() + 1) * 1000 / 25));
    });
    speaker.start(500);
    app.exec();

    const auto& captions = obs.captions();
    if (captions.size() < 2) {
        std::printf("FAIL: %zu captions\n", captions.size());
        return 1;
    }
    double closest = 1e9;
    int rows_max = 0;
    qsizetype cols_max = 0, bytes_max = 0;
    std::map<std::string, int> outside, sent;
    std::vector<double> latencies;
    std::size_t said = 0;
    for (std::size_t i = 0; i < captions.size(); ++i) {
        const FakeObsServer::Caption& c = captions[i];
        if (i)
            closest = std::min(closest, (c.t_ns - captions[i - 1].t_ns) / 1e9);
        bytes_max = std::max(bytes_max, c.text.toUtf8().size());
        const QStringList rows = c.text.isEmpty() ? QStringList{} : c.text.split(u'\n');
        rows_max = std::max(rows_max, int(rows.size()));
        for (const QString& row : rows)
            cols_max = std::max(cols_max, row.size());
        for (const auto& [language, span] : spans) {
            if (c.t_ns >= span.first && c.t_ns < span.second) {
                ++sent[language];
                for (const char32_t ch : c.text.toUcs4())
                    outside[language] += (ch != U'\n' && !cea608::in_set(ch)) ? 1 : 0;
            }
        }
        // The newest sentence end said before this request, if it ends the caption.
        while (said + 1 < sentence_ends.size() && sentence_ends[said + 1].first < c.t_ns)
            ++said;
        if (!rows.isEmpty() && said < sentence_ends.size() && sentence_ends[said].first < c.t_ns
            && rows.last().endsWith(sentence_ends[said].second))
            latencies.push_back((c.t_ns - sentence_ends[said].first) / 1e6);
    }
    const double span_s = (captions.back().t_ns - captions.front().t_ns) / 1e9;
    std::printf("requests: %zu over %.1f s = %.2f/s, closest two %.3f s apart\n", captions.size(), span_s,
        double(captions.size() - 1) / span_s, closest);
    std::printf("largest caption: %d rows, %lld columns, %lld bytes\n", rows_max,
        static_cast<long long>(cols_max), static_cast<long long>(bytes_max));
    for (const Speech& s : SPEECH)
        std::printf("%s: %d captions, %d characters outside the 608 set\n", s.language, sent[s.language],
            outside[s.language]);
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty())
        std::printf("sentence's last word said → request (the layout's reading pace included): n=%zu p50 "
                    "%.0f ms p95 %.0f ms\n",
            latencies.size(), latencies[latencies.size() / 2],
            latencies[std::min(latencies.size() - 1, latencies.size() * 95 / 100)]);
    std::printf("identified %d, refused %d\n", obs.identified(), obs.refused());
    return 0;
}
