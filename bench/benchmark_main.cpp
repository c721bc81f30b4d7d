// The main of the benchmark programs built on Google Benchmark: their temporary folders go however the
// program ends, and the arguments are Google Benchmark's own (--benchmark_filter and the like).
#include <benchmark/benchmark.h>

#include "bench/bench_support.hpp"

int main(int argc, char** argv) {
    quillmere::bench::cleanUpOnStop();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
