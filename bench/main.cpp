// tombelo-bench: the engine's benchmarks, then one short table of the figures that matter and of
// the targets they are held against. Google Benchmark's own report goes to standard error (and
// to --benchmark_out when given); the table goes to standard output.
//
// With --benchmark_repetitions=N the table uses each benchmark's median.

#include "Rig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <thread>

namespace zo::bench {
namespace {

// One figure per benchmark key. fromMedian records whether the figure came from the median
// aggregate, so that later single runs do not replace it.
struct Result {
    double ns = 0.0; // per iteration
    std::map<std::string, double> counters;
    bool fromMedian = false;
};

// Converts a time in the run's reported unit into nanoseconds; for example, 2.5 in kMillisecond
// becomes 2.5e6.
double toNs(double value, benchmark::TimeUnit unit) {
    switch (unit) {
    case benchmark::kNanosecond:
        return value;
    case benchmark::kMicrosecond:
        return value * 1e3;
    case benchmark::kMillisecond:
        return value * 1e6;
    case benchmark::kSecond:
        return value * 1e9;
    }
    // Any unit not listed above is passed through unchanged.
    return value;
}

// Keeps every benchmark's median (or its only run) by "function/args".
class Collector : public benchmark::ConsoleReporter {
public:
    // Forwards to ConsoleReporter first, so its usual report is still written (main sends it to
    // standard error), and then keeps the figures. With repetitions, the single runs arrive before
    // the aggregates.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // Of the aggregates, only the median is kept; the mean and the standard deviation are
            // skipped on the next line.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            std::string key = run.run_name.function_name;
            // The key is the registered name plus its arguments, for example "load/switch" and
            // "44100/-1/0".
            if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
            Result& r = results[key];
            // Once a median is stored, single runs of the same key no longer replace it, while a
            // median always replaces an earlier single run.
            if (r.fromMedian && !median) continue;
            r.ns = toNs(run.GetAdjustedRealTime(), run.time_unit);
            r.fromMedian = median;
            // Cleared so that a median does not keep counters left over from a single run.
            r.counters.clear();
            for (const auto& [name, counter] : run.counters)
                r.counters[name] = counter.value;
        }
    }

    // The map is sorted, so if any key starts with prefix, the first key not less than prefix is
    // one of them; for example, "startup/" finds "startup/engine".
    bool any(const std::string& prefix) const {
        const auto it = results.lower_bound(prefix);
        return it != results.end() && it->first.compare(0, prefix.size(), prefix) == 0;
    }

    const Result* find(const std::string& key) const {
        const auto it = results.find(key);
        return it == results.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, Result> results;
};

// Rounds to a whole number and puts a space before every group of three digits counted from the
// right, never right after a minus sign: 1234567 gives "1 234 567", and -1234 gives "-1 234".
std::string grouped(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", value);
    std::string digits = text, out;
    const std::size_t sign = digits[0] == '-' ? 1 : 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > sign && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return out;
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Four fixed-width columns, with the label left-aligned; the missing columns print as blanks.
void line(const std::string& label, const std::string& a, const std::string& b = "",
          const std::string& c = "") {
    std::printf("  %-38s %14s %16s %18s\n", label.c_str(), a.c_str(), b.c_str(), c.c_str());
}

const char* verdict(bool met) {
    return met ? "met" : "NOT MET";
}

// Prints a section only when its benchmarks ran, so a --benchmark_filter run gives a shorter
// table.
void printSummary(const Collector& c) {
    std::printf("\ntombelo benchmarks (%s build, %u hardware threads; median of the repetitions)\n",
                TOMBELO_BUILD_TYPE, std::thread::hardware_concurrency());

    const Result* idle = c.find("process/idle");
    // The largest row is a full voice pool: the engine holds no more sounding voices.
    const Result* big = c.find("process/voices/1024");
    // Without the idle figure, 0 is used, so the per-voice costs below then include the engine's
    // fixed cost per block.
    const double idleNs = idle ? idle->ns : 0.0;
    double fitAtPool = 0.0, nsPerVoiceFrameAtPool = 0.0;

    if (c.any("process/"))
        std::printf("\nprocess, %.0f Hz, %d frames (budget %s ns per block)\n", double(kRate),
                    kBlock, grouped(kBudgetNs).c_str());
    if (c.any("process/")) line("", "ns/block", "ns/voice-frame", "voices in budget");
    if (idle) line("no voices", grouped(idle->ns));
    if (const Result* r = c.find("process/pattern"))
        line("demo pattern (" + fixed(r->counters.at("voices"), 1) + " voices on average)",
             grouped(r->ns));
    auto voiceRow = [&](const std::string& key, const std::string& label) {
        const Result* r = c.find(key);
        if (!r) return;
        const double voices = r->counters.at("voices");
        // The idle block is subtracted and the rest is spread over every voice-frame. If kBlock
        // were 512, with 1000 ns idle and 17000 ns for 16 voices, the result would be 16000 / 8192
        // ≈ 1.953 ns.
        const double perVoiceFrame = (r->ns - idleNs) / (voices * kBlock);
        // The number of voices the budget left after the idle cost can carry. With the figures
        // above and a budget of 1 000 000 ns, this gives 999 000 / 1000 = 999 voices.
        const double fit = (kBudgetNs - idleNs) / (perVoiceFrame * kBlock);
        line(label + " (" + fixed(voices, 0) + ")", grouped(r->ns), fixed(perVoiceFrame, 3),
             grouped(std::floor(fit)));
        // A pointer comparison: the 1024-voice row's figures are kept for the targets and the
        // bandwidth share.
        if (r == big) {
            fitAtPool = fit;
            nsPerVoiceFrameAtPool = perVoiceFrame;
        }
    };
    for (const char* n : {"16", "64", "256", "1024"})
        voiceRow(std::string("process/voices/") + n, std::string(n) + " voices, sustained");
    voiceRow("process/released/1024", "1024 voices, fading out");

    if (const Result* r = c.find("sequence/updateEventPositions")) {
        std::printf("\nsequence, largest demo rhythm (%.0f events)\n", r->counters.at("events"));
        line("", "ns");
    }
    if (const Result* r = c.find("sequence/blockStep"))
        line("block step, steady tempo", grouped(r->ns));
    if (const Result* r = c.find("sequence/blockStepNewTempo"))
        line("block step, new tempo", grouped(r->ns));
    if (const Result* r = c.find("sequence/updateEventPositions"))
        line("updateEventPositions", grouped(r->ns));

    if (const Result* r = c.find("load/kit/44100")) {
        std::printf("\nkit loading, demo kit (%.0f files)\n", r->counters.at("files"));
        line("", "ms", "files/s", "MB/s (files)");
    }
    if (const Result* r = c.find("load/kit/44100"))
        line("44100 Hz, no resampling", fixed(r->ns / 1e6, 1), grouped(r->counters.at("files/s")),
             fixed(r->counters.at("MB/s"), 1));
    if (const Result* r = c.find("load/kit/48000"))
        line("48000 Hz, soxr high quality", fixed(r->ns / 1e6, 1),
             grouped(r->counters.at("files/s")), fixed(r->counters.at("MB/s"), 1));
    // A switch of the loader to the demo kit: on the loader thread alone, and with its workers.
    const Result* switchAt44 = c.find("load/switch/44100/-1/0");
    const Result* switchAt48 = c.find("load/switch/48000/-1/0");
    if (c.any("load/switch/")) line("loader switch to the demo kit", "ms", "CPU ms");
    // Workers "0" is the loader thread alone, and "-1" is with its workers; each row is printed
    // only if that run exists.
    for (const char* rate : {"44100", "48000"})
        for (const char* workers : {"0", "-1"})
            if (const Result* r = c.find(std::string("load/switch/") + rate + "/" + workers + "/0"))
                line(std::string("  ") + rate + " Hz, " +
                         (workers[0] == '0' ? "loader thread alone" : "with its workers"),
                     fixed(r->ns / 1e6, 1), fixed(r->counters.at("cpu ms"), 0));
    if (const Result* r = c.find("load/switch/48000/-1/1"))
        line("  48000 Hz, with its workers, cache filled", fixed(r->ns / 1e6, 1),
             fixed(r->counters.at("cpu ms"), 0));
    const Result* idleAt44 = c.find("load/firstProcessToIdle/44100");
    const Result* idleAt48 = c.find("load/firstProcessToIdle/48000");
    if (idleAt44)
        line("first process to loader idle, 44100 Hz", fixed(idleAt44->ns / 1e6, 1),
             grouped(idleAt44->counters.at("blocks")) + " blocks");
    if (idleAt48)
        line("first process to loader idle, 48000 Hz", fixed(idleAt48->ns / 1e6, 1),
             grouped(idleAt48->counters.at("blocks")) + " blocks");

    if (c.any("startup/")) {
        std::printf("\nstart-up, demo library\n");
        line("", "ms");
    }
    const Result* construction = c.find("startup/engine");
    if (construction) line("engine construction", fixed(construction->ns / 1e6, 2));
    if (const Result* r = c.find("startup/rhythmFiles"))
        line("reading every rhythm file (" + fixed(r->counters.at("files"), 0) + ")",
             fixed(r->ns / 1e6, 2));
    if (const Result* r = c.find("startup/setupXml"))
        line("parsing the setup XML (" + fixed(r->counters.at("files"), 0) + " files)",
             fixed(r->ns / 1e6, 2));

    // Stays 0 when the memory benchmark did not run, and that turns off the bandwidth share row
    // and its target.
    double bandwidth = 0.0;
    if (const Result* r = c.find("memory/streamRead")) {
        bandwidth = r->counters.at("bytes_per_second");
        std::printf("\nmemory\n");
        line("", "GB/s");
        line("streaming read, 1 GiB, one core", fixed(bandwidth / 1e9, 2));
    }
    double share = 0.0;
    // Both figures must be positive: the per-voice-frame cost is a divisor, and the share needs a
    // measured limit.
    if (bandwidth > 0.0 && nsPerVoiceFrameAtPool > 0.0) {
        // 1e9 / ns gives voice-frames per second, and each frame reads 3 bytes; at 1 ns per
        // voice-frame this is 3 GB/s.
        const double voiceBytes = 3.0 * 1e9 / nsPerVoiceFrameAtPool; // 24-bit samples read
        share = voiceBytes / bandwidth;
        line("sample reads of 1024 voices", fixed(voiceBytes / 1e9, 2),
             fixed(100.0 * share, 0) + " % of limit");
    }

    std::printf("\ntargets\n");
    if (big)
        std::printf("  %-52s %14s  %s\n", "voices within one core's budget >= 2000",
                    grouped(std::floor(fitAtPool)).c_str(), verdict(fitAtPool >= 2000.0));
    if (share > 0.0)
        std::printf("  %-52s %14s  %s\n", "voice mixing >= 50 % of the memory bandwidth",
                    (fixed(100.0 * share, 0) + " %").c_str(), verdict(share >= 0.5));
    if (construction)
        std::printf("  %-52s %14s  %s\n", "engine construction < 50 ms",
                    (fixed(construction->ns / 1e6, 2) + " ms").c_str(),
                    verdict(construction->ns < 50e6));
    // The 44100 Hz time is the divisor, so the target is printed only when it is positive.
    if (switchAt44 && switchAt48 && switchAt44->ns > 0.0) {
        const double ratio = switchAt48->ns / switchAt44->ns;
        std::printf("  %-52s %14s  %s\n", "loader switch at 48000 Hz <= 2 x 44100 Hz",
                    (fixed(ratio, 2) + " x").c_str(), verdict(ratio <= 2.0));
    }
    if (idleAt48)
        std::printf("  %-52s %14s  %s\n", "demo kit loaded at 48000 Hz < 2 s",
                    (fixed(idleAt48->ns / 1e9, 2) + " s").c_str(), verdict(idleAt48->ns < 2e9));
    // This target is not measured here; the row points to the test that checks it.
    std::printf("  %-52s %14s  %s\n", "process allocates nothing after warm-up", "-",
                "tests/engine/RealtimeTest.cpp (scripts/test)");
}

} // namespace
} // namespace zo::bench

int main(int argc, char** argv) {
    // Removes the library's own flags from argv; anything left over is reported and ends the
    // program with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    zo::bench::Collector collector;
    // Both of the reporter's streams go to standard error, so standard output holds only the
    // summary table.
    collector.SetOutputStream(&std::cerr);
    collector.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&collector);
    // Printed after every benchmark has run, from the figures the collector kept.
    zo::bench::printSummary(collector);
    benchmark::Shutdown();
    return 0;
}
