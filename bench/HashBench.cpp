// SHA-256 throughput of the platform layer, which bounds how fast a manifest or a bundle
// with digests can be made on one core.
#include "platform/Crypto.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void sha256OfBuffer(benchmark::State& state) {
    const std::string data(static_cast<std::size_t>(state.range(0)), 'q');
    for (auto _ : state) benchmark::DoNotOptimize(qvrn::sha256(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(sha256OfBuffer)->Arg(4096)->Arg(65536)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
