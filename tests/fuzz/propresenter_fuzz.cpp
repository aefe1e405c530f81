// libFuzzer target for the ProPresenter link: the reader of the message list
// (GET /v1/messages) and the bodies sent back. The first byte, modulo 3,
// picks a mode:
//   0: the rest builds a message list: decoys, then a message whose name is
//      "translation" in any case with blanks around it, then more messages of
//      that name; the result must be exactly what the first match holds;
//   1: the whole input is the reply; the result must be consistent (a token
//      only with a uuid, a uuid never with an error, never an empty uuid);
//   2: the rest is a token name and a caption as UTF-16; both bodies must be
//      pure ASCII JSON that reads back to them.
// Replies start with "[" (0x5B), which is mode 1, so seeds are plain replies.
#include "fuzz_check.h"
#include "outputs/propresenter_protocol.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using json = nlohmann::json;

namespace {

void whole_reply(const QByteArray& body)
{
    const PpDiscovery found = pp_find_translation_message(body);
    if (found.token_name)
        CHECK(found.message_uuid.has_value());
    if (found.message_uuid) {
        CHECK(!found.error.has_value());
        CHECK(!found.message_uuid->isEmpty());
    }
}

// Text that survives a trip through JSON: valid UTF-8 from a QString.
std::string some_text(FuzzedDataProvider& in)
{
    return QString::fromUtf8(in.ConsumeRandomLengthString(40)).toStdString();
}

// A value that is no usable message name, or no message at all.
json decoy(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
        return in.ConsumeIntegral<int>();
    case 1:
        return some_text(in);
    case 2:
        return json::object({{"id", some_text(in)}});
    case 3:
        return json::object({{"id", {{"name", in.ConsumeBool()}}}, {"tokens", json::array({"x"})}});
    case 4:
        return json::array({json::object({{"id", {{"name", "translation"}}}})});
    default:
        return json::object({{"id", {{"name", "not translation " + some_text(in)}, {"uuid", "decoy"}}},
            {"tokens", json::array({json::object({{"name", "decoy"}})})}});
    }
}

std::string translation_name(FuzzedDataProvider& in)
{
    static const char* const blanks[] = {" ", "\t", "\n", "\r", "\xC2\xA0", "\xE2\x80\x83", "\xE3\x80\x80"};
    std::string name;
    for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n)
        name += blanks[in.ConsumeIntegralInRange<std::size_t>(0, std::size(blanks) - 1)];
    for (const char c : std::string("translation"))
        name += in.ConsumeBool() ? char(c - 'a' + 'A') : c;
    for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n)
        name += blanks[in.ConsumeIntegralInRange<std::size_t>(0, std::size(blanks) - 1)];
    return name;
}

void built_list(FuzzedDataProvider& in)
{
    json list = json::array();
    for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n)
        list.push_back(decoy(in));

    json id = {{"name", translation_name(in)}};
    const bool has_uuid = in.ConsumeBool();
    const std::string uuid = has_uuid ? some_text(in) : std::string();
    if (has_uuid)
        id["uuid"] = uuid;
    json message = {{"id", id}};
    std::optional<std::string> token_name;
    bool usable_tokens = false;
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
        break; // no tokens
    case 1:
        message["tokens"] = some_text(in);
        break;
    case 2:
        message["tokens"] = json::array();
        break;
    case 3:
        message["tokens"] = json::array({in.ConsumeIntegral<int>(), json::object({{"name", "second"}})});
        usable_tokens = true;
        break;
    default:
        token_name = some_text(in);
        message["tokens"]
            = json::array({json::object({{"name", *token_name}}), json::object({{"name", "second"}})});
        usable_tokens = true;
        break;
    }
    list.push_back(message);
    for (int n = in.ConsumeIntegralInRange(0, 2); n > 0; --n)
        list.push_back({{"id", {{"name", "translation"}, {"uuid", "later"}}},
            {"tokens", json::array({json::object({{"name", "later"}})})}});

    const std::string body = list.dump(in.ConsumeBool() ? 2 : -1);
    const PpDiscovery found = pp_find_translation_message(QByteArray::fromStdString(body));
    if (!usable_tokens) {
        CHECK(!found.message_uuid && !found.token_name && !found.error);
    } else if (uuid.empty()) {
        CHECK(!found.message_uuid && !found.token_name && found.error);
    } else {
        CHECK(!found.error);
        CHECK(found.message_uuid == QString::fromStdString(uuid));
        if (token_name)
            CHECK(found.token_name == QString::fromStdString(*token_name));
        else
            CHECK(!found.token_name);
    }
}

bool pure_ascii(const QByteArray& bytes)
{
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

void bodies(FuzzedDataProvider& in)
{
    const auto utf16 = [&in](std::size_t max) {
        const std::string raw = in.ConsumeRandomLengthString(max);
        QString text;
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
            text.append(QChar(char16_t(std::uint8_t(raw[i]) | std::uint8_t(raw[i + 1]) << 8)));
        return text;
    };
    const QString token = utf16(64);
    const QString caption = utf16(4096);
    // What a caption means once it is UTF-8 (a lone surrogate cannot survive).
    const auto as_sent = [](const QString& s) { return s.toStdString(); };

    const QByteArray stage = pp_stage_body(caption);
    CHECK(pure_ascii(stage));
    const json stage_json = json::parse(stage.constBegin(), stage.constEnd());
    CHECK(stage_json.is_string() && stage_json.get<std::string>() == as_sent(caption));

    const QByteArray trigger = pp_trigger_body(token, caption);
    CHECK(pure_ascii(trigger));
    const json trigger_json = json::parse(trigger.constBegin(), trigger.constEnd());
    CHECK(trigger_json.is_array() && trigger_json.size() == 1);
    CHECK(trigger_json[0]["name"] == as_sent(token));
    CHECK(trigger_json[0]["text"]["text"] == as_sent(caption));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    switch (data[0] % 3) {
    case 0: {
        FuzzedDataProvider in(data + 1, size - 1);
        built_list(in);
        break;
    }
    case 1:
        whole_reply(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
        break;
    default: {
        FuzzedDataProvider in(data + 1, size - 1);
        bodies(in);
        break;
    }
    }
    return 0;
}
