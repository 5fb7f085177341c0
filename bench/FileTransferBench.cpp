// Throughput of the local side of file transfers: walking and hashing a wp-content tree
// (serially and on several threads), and streaming files through a bundle and back.
#include "platform/TempFiles.h"
#include "transfer/BundleReader.h"
#include "transfer/BundleWriter.h"
#include "transfer/LocalManifest.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A tree of `files` files of `size` bytes in folders of 100, made once per shape.
fs::path makeTree(int files, std::size_t size) {
    // The folder's name carries the shape, so each shape gets its own tree under the private temp
    // folder.
    fs::path root = qvrn::privateTempFolder() / ("tree-" + std::to_string(files) + "-" + std::to_string(size));
    // A folder that already exists is taken as made, so only the first run pays for writing the
    // tree.
    if (fs::exists(root)) return root;
    std::string bytes(size, 'x');
    for (int i = 0; i < files; ++i) {
        fs::path folder = root / "uploads" / std::to_string(i / 100);
        fs::create_directories(folder);
        // The first byte cycles through 256 values, so files next to each other differ in content.
        bytes[0] = static_cast<char>(i);
        std::ofstream(folder / ("f" + std::to_string(i) + ".txt"), std::ios::binary) << bytes;
    }
    return root;
}

void manifestOfManySmallFiles(benchmark::State& state) {
    fs::path root = makeTree(10000, 4096);
    for (auto _ : state) {
        // state.range(0) is the thread count: 1 and 8, as registered below.
        auto files = qvrn::LocalManifest::build(root, {"uploads"}, static_cast<unsigned>(state.range(0)));
        benchmark::DoNotOptimize(files);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    // 10000 files of 4096 bytes each, about 41 MB hashed per iteration.
    state.SetBytesProcessed(state.iterations() * 10000 * 4096);
}
// Real time, because the work runs on other threads that the main thread's CPU time would not
// show.
BENCHMARK(manifestOfManySmallFiles)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void manifestOfFewLargeFiles(benchmark::State& state) {
    // 8 files of 64 << 20 bytes, 64 MiB each.
    fs::path root = makeTree(8, 64 << 20);
    for (auto _ : state) {
        auto files = qvrn::LocalManifest::build(root, {}, static_cast<unsigned>(state.range(0)));
        benchmark::DoNotOptimize(files);
    }
    // The int64 operand keeps 8 × 64 MiB out of int arithmetic.
    state.SetBytesProcessed(state.iterations() * 8 * (std::int64_t{64} << 20));
}
BENCHMARK(manifestOfFewLargeFiles)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void bundleRoundTrip(benchmark::State& state) {
    fs::path root = makeTree(1000, 25000);
    auto files = qvrn::LocalManifest::build(root, {});
    fs::path bundle = qvrn::privateTempFolder() / "bench.bundle";
    // Data is copied into /dev/null, so the read half costs only reading and copying.
    int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto _ : state) {
        {
            qvrn::BundleWriter writer(bundle, true);
            for (const auto& file : files) writer.add(file.path, root / file.path, file.hash);
            writer.close();
        }
        qvrn::BundleReader reader(bundle, std::uint64_t{1} << 33);
        while (auto header = reader.nextHeader()) reader.copyData(*header, sink);
    }
    ::close(sink);
    // 1000 files of 25000 bytes, counted once, though each iteration both writes and reads them.
    state.SetBytesProcessed(state.iterations() * 1000 * 25000);
}
BENCHMARK(bundleRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
