// libFuzzer target for the update manifest (version.json) and the version
// comparison it feeds. The first byte, modulo 2, picks a mode:
//   0: the rest builds a manifest from chosen kinds of version, url and notes
//      values; the offer must hold exactly what they mean;
//   1: the whole input is the manifest body (a JSON object starts with "{",
//      which is mode 1, so seeds are plain manifests).
// Either way: an offer has a trimmed, non-empty version and an http(s)
// address with a host or the fallback page; the version order is a total
// preorder (reflexive, antisymmetric, transitive) and its pieces are plain
// numerals.
#include "fuzz_check.h"
#include "update/update_check.h"
#include "update/version_compare.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using json = nlohmann::json;

namespace {

const QString FALLBACK = QStringLiteral("https://fallback.invalid/download/");

bool web_address(const QString& url)
{
    return (url.startsWith(QLatin1StringView("https://"), Qt::CaseInsensitive)
               || url.startsWith(QLatin1StringView("http://"), Qt::CaseInsensitive))
        && !QUrl(url).host().isEmpty();
}

void check_pieces(const QString& version)
{
    for (const QString& piece : dialogs::version_pieces(version)) {
        CHECK(!piece.isEmpty());
        CHECK(piece.size() == 1 || piece.front() != u'0');
        for (const QChar c : piece)
            CHECK(c >= u'0' && c <= u'9');
    }
}

void check_order(const QString& a, const QString& b, const QString& c)
{
    using dialogs::compare_versions;
    for (const QString* v : {&a, &b, &c})
        check_pieces(*v);
    CHECK(compare_versions(a, a) == 0);
    const int ab = compare_versions(a, b);
    const int bc = compare_versions(b, c);
    CHECK(ab >= -1 && ab <= 1);
    CHECK(compare_versions(b, a) == -ab);
    CHECK(dialogs::is_older(a, b) == (ab < 0));
    if (ab <= 0 && bc <= 0)
        CHECK(compare_versions(a, c) <= 0);
    if (ab == 0 && bc == 0)
        CHECK(compare_versions(a, c) == 0);
}

void check_offer(const dialogs::UpdateOffer& offer)
{
    CHECK(!offer.latest.isEmpty());
    CHECK(offer.latest.trimmed() == offer.latest);
    CHECK(offer.url == FALLBACK || web_address(offer.url));
    CHECK(dialogs::update_status_text(offer).contains(offer.latest));
    CHECK(dialogs::update_prompt_text(offer).contains(offer.notes));
}

void whole_body(const QByteArray& body)
{
    const auto offer = dialogs::parse_manifest(body, FALLBACK);
    if (!offer)
        return;
    check_offer(*offer);
    check_order(QStringLiteral(DZ_APP_VERSION), offer->latest, offer->notes);
}

std::string some_text(FuzzedDataProvider& in)
{
    return QString::fromUtf8(in.ConsumeRandomLengthString(40)).toStdString();
}

std::string alnum(FuzzedDataProvider& in)
{
    std::string out;
    for (const char c : in.ConsumeRandomLengthString(20)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
    }
    return out;
}

void built_manifest(FuzzedDataProvider& in)
{
    json manifest = json::object();

    // The version and the text it must come out as (empty: no offer).
    QString latest;
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: {
        const std::string v = some_text(in);
        manifest["version"] = v;
        latest = QString::fromStdString(v).trimmed();
        break;
    }
    case 1: {
        const std::string v = std::to_string(in.ConsumeIntegral<unsigned>()) + "." + alnum(in);
        manifest["version"] = "  " + v + "\n";
        latest = QString::fromStdString(v);
        break;
    }
    case 2: {
        const double v = in.ConsumeFloatingPoint<double>();
        manifest["version"] = v;
        latest = QString::fromStdString(json(v).dump());
        break;
    }
    default:
        if (in.ConsumeBool())
            manifest["version"] = nullptr;
        break;
    }

    // The address and whether it must be taken as it is (trimmed).
    std::optional<QString> kept;
    bool refused = false;
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: {
        const std::string url = "https://example.org/" + alnum(in);
        manifest["url"] = url;
        kept = QString::fromStdString(url);
        break;
    }
    case 1: {
        const std::string url = " HTTP://Example.org:8080/x?v=" + alnum(in) + "\t";
        manifest["url"] = url;
        kept = QString::fromStdString(url).trimmed();
        break;
    }
    case 2: {
        static const char* const unsafe[]
            = {"javascript:alert(1)//", "file:///etc/", "ftp://example.org/", "https:///", "data:text/html,"};
        manifest["url"]
            = unsafe[in.ConsumeIntegralInRange<std::size_t>(0, std::size(unsafe) - 1)] + alnum(in);
        refused = true;
        break;
    }
    case 3:
        manifest["url"] = some_text(in);
        break;
    case 4:
        manifest["url"] = in.ConsumeBool() ? json(nullptr) : json::array({"https://example.org/"});
        break;
    default:
        break;
    }

    QString notes;
    if (in.ConsumeBool()) {
        const std::string n = some_text(in);
        manifest["notes"] = n;
        notes = QString::fromStdString(n);
    } else if (in.ConsumeBool()) {
        manifest["notes"] = json::object({{"text", "no"}});
    }

    const std::string body = manifest.dump(in.ConsumeBool() ? 1 : -1);
    const auto offer = dialogs::parse_manifest(QByteArray::fromStdString(body), FALLBACK);
    if (latest.isEmpty()) {
        CHECK(!offer);
        return;
    }
    CHECK(offer.has_value());
    check_offer(*offer);
    CHECK(offer->latest == latest);
    CHECK(offer->notes == notes);
    if (kept)
        CHECK(offer->url == *kept);
    if (refused || !manifest.contains("url") || !manifest["url"].is_string())
        CHECK(offer->url == FALLBACK);
    check_order(QStringLiteral(DZ_APP_VERSION), offer->latest, QString::fromStdString(some_text(in)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] % 2 == 1) {
        whole_body(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    } else {
        FuzzedDataProvider in(data + 1, size - 1);
        built_manifest(in);
    }
    return 0;
}
