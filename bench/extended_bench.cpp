// The software x87 number against the hardware one, in the arithmetic of
// one float message: the value widened, its square and itself summed, the
// mean and the variance over the exact count, the variance to double and
// the mean to float.
//
//   extended/hardware   long double on the x87
//   extended/software   soft_extended
//
// Each timed iteration is one message, so the time column is nanoseconds
// per message.  After the runs the program prints software / hardware from
// the fastest repetition of each.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "extended.hpp"

#ifndef MOMENTS_X87_LONG_DOUBLE
#error "the comparison needs the x87 long double"
#endif

namespace {

// noisy readings around 10, as a sensor sends them
std::vector<float> readings()
{
    std::mt19937 random(5);
    std::normal_distribution<float> noise(10.0f, 0.6f);
    std::vector<float> v(4096);
    for (float &f : v)
        f = noise(random);
    return v;
}

template <typename T>
void one_message(benchmark::State &state)
{
    const std::vector<float> values = readings();
    T E = 0, E2 = 0;
    uint64_t count = 0;
    size_t i = 0;
    for (auto _ : state)
    {
        T val = values[i];
        i = (i + 1) & (values.size() - 1);
        E2 = E2 + val * val;
        E = E + val;
        T n = ++count;
        T mean = E / n;
        T variance = (E2 - E * E / n) / n;
        double deviation_squared = (double)variance;
        float mean_out = (float)mean;
        benchmark::DoNotOptimize(deviation_squared);
        benchmark::DoNotOptimize(mean_out);
    }
}

BENCHMARK_TEMPLATE(one_message, long double)->Name("extended/hardware");
BENCHMARK_TEMPLATE(one_message, soft_extended)->Name("extended/software");

// the console output as usual, and the fastest time of each benchmark kept
// for the ratio
class fastest_reporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> fastest;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            std::string name = run.run_name.function_name;
            double ns = run.GetAdjustedRealTime();
            if (!fastest.count(name) || ns < fastest[name])
                fastest[name] = ns;
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    fastest_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto hardware = reporter.fastest.find("extended/hardware");
    auto software = reporter.fastest.find("extended/software");
    if (hardware != reporter.fastest.end() && software != reporter.fastest.end())
        std::printf("software / hardware, one message: %.2f (%.2f ns against %.2f ns)\n",
            software->second / hardware->second, software->second, hardware->second);
    benchmark::Shutdown();
    return 0;
}
