// What a relay reads from Redis and its Sentinels beyond stream entries:
// the answers to SENTINEL get-master-addr-by-name and ROLE (bytes parsed by
// hiredis, then read by the relay), and the Sentinel list of its config.
// The input's first byte picks.
#include "fuzz_check.h"
#include "relay/redis_link.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        if (const auto list = relay::parse_host_list(in, 26379)) {
            CHECK(!list->empty() && list->size() <= 16);
            for (const auto& h : *list)
                CHECK(!h.host.empty() && h.port != 0 && h.host.find_first_of(":, \t") == std::string::npos);
        }
        return 0;
    }
    redisReader* reader = redisReaderCreate();
    relay::cap_reply_arrays(reader); // as on the relay's connections
    redisReaderFeed(reader, in.data(), in.size());
    for (int i = 0; i < 64; ++i) {
        void* reply = nullptr;
        if (redisReaderGetReply(reader, &reply) != REDIS_OK || !reply)
            break;
        const relay::RedisReply r(static_cast<redisReply*>(reply));
        if (const auto a = relay::master_address_reply(r.get()))
            CHECK(!a->host.empty() && a->host.size() <= 255 && a->port != 0);
        relay::primary_role_reply(r.get());
    }
    redisReaderFree(reader);
    return 0;
}
