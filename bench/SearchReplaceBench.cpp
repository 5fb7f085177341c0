// In-process throughput of the address rewrite: single values (plain, serialized, nested)
// and whole INSERT lines of a dump, with and without the old address in them.
#include "rewrite/SearchReplace.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// kTo is 10 bytes longer than kFrom (32 against 22), so every s:N length around a replaced address
// has to change.
const std::string kFrom = "http://old.example.com";
const std::string kTo = "https://www.new-site.example.org";

// serialized("ab") gives s:2:"ab"; the count is the byte length.
std::string serialized(const std::string& text) { return "s:" + std::to_string(text.size()) + ":\"" + text + "\";"; }

// optionValue(2) gives a:2:{i:0;s:…;i:1;s:…;}, one upload address for each member.
std::string optionValue(int strings) {
    std::string members;
    for (int i = 0; i < strings; ++i) {
        members +=
            "i:" + std::to_string(i) + ";" + serialized(kFrom + "/wp-content/uploads/" + std::to_string(i) + ".jpg");
    }
    return "a:" + std::to_string(strings) + ":{" + members + "}";
}

// A dump line of about a megabyte; `percent` of its rows hold the address.
std::string insertLine(int percent) {
    std::string line = "INSERT INTO `wp_postmeta` VALUES ";
    // The loop adds rows until the line passes 1,000,000 bytes, so the last row may carry it a
    // little over.
    for (int id = 1; line.size() < 1'000'000; ++id) {
        if (id > 1) line += ',';
        // With percent 30, ids whose remainder by 100 is 0 to 29 hold the address, 30 of every
        // 100; 0 gives none and 100 gives all.
        const bool withAddress = id % 100 < percent;
        std::string value = withAddress ? optionValue(3) : "<p>plain text of a post, nothing to see here</p>";
        std::string escaped;
        for (char c : value) {
            // Quotes and backslashes get a backslash, as in a string literal of a dump.
            if (c == '"' || c == '\'' || c == '\\') escaped += '\\';
            escaped += c;
        }
        line += "(" + std::to_string(id) + ",7,'_key','" + escaped + "')";
    }
    return line + ";\n";
}

void plainValue(benchmark::State& state) {
    const std::string value = "<a href=\"" + kFrom + "/page/\">" + std::string(200, 'x') + "</a>";
    for (auto _ : state) benchmark::DoNotOptimize(qvrn::SearchReplace::replaceURLInValue(value, kFrom, kTo));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * value.size()));
}
BENCHMARK(plainValue);

void serializedValue(benchmark::State& state) {
    const std::string value = optionValue(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(qvrn::SearchReplace::replaceURLInValue(value, kFrom, kTo));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * value.size()));
}
// Arrays of 1, 16 and 256 serialized strings.
BENCHMARK(serializedValue)->Arg(1)->Arg(16)->Arg(256);

void nestedSerializedValue(benchmark::State& state) {
    // The outer s: length covers the whole inner array, so a change inside alters both the inner
    // and the outer counts.
    const std::string value = "a:1:{s:5:\"inner\";" + serialized(optionValue(16)) + "}";
    for (auto _ : state) benchmark::DoNotOptimize(qvrn::SearchReplace::replaceURLInValue(value, kFrom, kTo));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * value.size()));
}
BENCHMARK(nestedSerializedValue);

void dumpLine(benchmark::State& state) {
    const std::string line = insertLine(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(qvrn::SearchReplace::replaceURLInSQL(line, kFrom, kTo));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
// Lines where 0, 30 and 100 percent of rows hold the old address.
BENCHMARK(dumpLine)->Arg(0)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
