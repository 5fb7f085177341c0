// In-process throughput of what chunk mode does to every piece of a file: Base64 both
// ways and the UTF-8 check of a request body before it is signed.
#include "platform/Crypto.h"
#include "platform/Utf8.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// One chunk's worth of bytes, as the transfers cut files.
std::string chunkBytes() {
    std::string bytes(524288, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 7));
    return bytes;
}

void base64Encode(benchmark::State& state) {
    const std::string bytes = chunkBytes();
    for (auto _ : state) benchmark::DoNotOptimize(qvrn::base64Encode(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(base64Encode);

void base64Decode(benchmark::State& state) {
    const std::string text = qvrn::base64Encode(chunkBytes());
    for (auto _ : state) benchmark::DoNotOptimize(qvrn::base64Decode(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(base64Decode);

// A chunk upload's JSON body: ASCII throughout.
void utf8CheckOfAChunkBody(benchmark::State& state) {
    const std::string body =
        "{\"path\":\"uploads/a.jpg\",\"offset\":0,\"data\":\"" + qvrn::base64Encode(chunkBytes()) + "\"}";
    for (auto _ : state) benchmark::DoNotOptimize(qvrn::isValidUtf8(body));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(utf8CheckOfAChunkBody);

}  // namespace

BENCHMARK_MAIN();
