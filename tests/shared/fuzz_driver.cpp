// A small stand-in for libFuzzer's main: feeds a fuzz target its seed inputs and then a fixed number of
// deterministic pseudo-random mutations of them, so that every build runs each target briefly under
// g++ without the fuzzing runtime. A crash, an abort or a failed check in the target fails the run.
//
// Usage: <program> [--iterations=N] [--seed=S] [--dict=FILE] <seed file or folder>...
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Input = std::vector<std::uint8_t>;

// xorshift64*: the same sequence on every machine.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1DULL;
    }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
};

// The input being run, shown when the target crashes or aborts so that the failure can be replayed.
const Input* gCurrent = nullptr;

void showFailingInput(int signal) {
    if (gCurrent) {
        static const char hex[] = "0123456789abcdef";
        char line[64];
        const char head[] = "\nfailing input as hex:\n";
        [[maybe_unused]] auto n = ::write(2, head, sizeof head - 1);
        const std::size_t shown = std::min<std::size_t>(gCurrent->size(), 16384);
        for (std::size_t i = 0; i < shown; i += 32) {
            std::size_t len = 0;
            for (std::size_t j = i; j < std::min(shown, i + 32); ++j) {
                line[len++] = hex[(*gCurrent)[j] >> 4];
                line[len++] = hex[(*gCurrent)[j] & 15];
            }
            line[len++] = '\n';
            n = ::write(2, line, len);
        }
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

Input readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Input(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A dictionary in libFuzzer's format: one token a line, between double quotes, with \\, \" and \xNN
// escapes; other lines are ignored.
std::vector<Input> readDictionary(const std::filesystem::path& path) {
    std::vector<Input> tokens;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const auto open = line.find('"');
        const auto close = line.rfind('"');
        if (line.empty() || line[0] == '#' || open == std::string::npos || close <= open) continue;
        Input token;
        for (std::size_t i = open + 1; i < close; ++i) {
            if (line[i] == '\\' && i + 1 < close) {
                if (line[i + 1] == 'x' && i + 3 < close && hexValue(line[i + 2]) >= 0 && hexValue(line[i + 3]) >= 0) {
                    token.push_back(static_cast<std::uint8_t>(hexValue(line[i + 2]) * 16 + hexValue(line[i + 3])));
                    i += 3;
                } else {
                    token.push_back(static_cast<std::uint8_t>(line[i + 1]));
                    ++i;
                }
            } else {
                token.push_back(static_cast<std::uint8_t>(line[i]));
            }
        }
        if (!token.empty()) tokens.push_back(std::move(token));
    }
    return tokens;
}

// Byte values that tend to reach edges of parsers: lengths, markers, escapes.
constexpr std::uint8_t kInteresting[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0x0f, 0x10, 0x1f, 0x20, 0x22, 0x2c, 0x2d,
                                         0x2e, 0x30, 0x39, 0x3a, 0x5b, 0x5c, 0x5d, 0x7b, 0x7d, 0xa0, 0xd0, 0xdf,
                                         0xe0, 0xef, 0xf0, 0xf4, 0xfe};

void mutate(Input& input, const std::vector<Input>& seeds, const std::vector<Input>& dictionary, Random& rng) {
    const int steps = 1 + static_cast<int>(rng.below(4));
    for (int step = 0; step < steps; ++step) {
        switch (rng.below(9)) {
            case 0:  // flip a bit
                if (!input.empty()) input[rng.below(input.size())] ^= static_cast<std::uint8_t>(1u << rng.below(8));
                break;
            case 1:  // set a byte to an interesting value
                if (!input.empty()) input[rng.below(input.size())] = kInteresting[rng.below(sizeof kInteresting)];
                break;
            case 2:  // set a byte to any value
                if (!input.empty()) input[rng.below(input.size())] = static_cast<std::uint8_t>(rng.next());
                break;
            case 3: {  // insert a byte
                const std::size_t at = rng.below(input.size() + 1);
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng.next()));
                break;
            }
            case 4: {  // erase a range
                if (input.empty()) break;
                const std::size_t at = rng.below(input.size());
                const std::size_t n = 1 + rng.below(std::min<std::size_t>(16, input.size() - at));
                input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                            input.begin() + static_cast<std::ptrdiff_t>(at + n));
                break;
            }
            case 5: {  // duplicate a range
                if (input.empty()) break;
                const std::size_t at = rng.below(input.size());
                const std::size_t n = 1 + rng.below(std::min<std::size_t>(32, input.size() - at));
                const Input piece(input.begin() + static_cast<std::ptrdiff_t>(at),
                                  input.begin() + static_cast<std::ptrdiff_t>(at + n));
                const std::size_t to = rng.below(input.size() + 1);
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(to), piece.begin(), piece.end());
                break;
            }
            case 6: {  // splice in a piece of another seed
                const Input& other = seeds[rng.below(seeds.size())];
                if (other.empty()) break;
                const std::size_t from = rng.below(other.size());
                const std::size_t n = 1 + rng.below(other.size() - from);
                const std::size_t to = rng.below(input.size() + 1);
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(to),
                             other.begin() + static_cast<std::ptrdiff_t>(from),
                             other.begin() + static_cast<std::ptrdiff_t>(from + n));
                break;
            }
            case 7: {  // insert a dictionary token
                if (dictionary.empty()) break;
                const Input& token = dictionary[rng.below(dictionary.size())];
                const std::size_t to = rng.below(input.size() + 1);
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(to), token.begin(), token.end());
                break;
            }
            default:  // truncate
                if (!input.empty()) input.resize(rng.below(input.size()));
                break;
        }
    }
    // Keep inputs small enough that a run stays short.
    if (input.size() > 65536) input.resize(65536);
}

}  // namespace

int main(int argc, char** argv) {
    long iterations = 20000;
    std::uint64_t seed = 0x5155494c4c4d4552ULL;
    std::vector<Input> seeds;
    std::vector<Input> dictionary;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--iterations=", 0) == 0) {
            iterations = std::strtol(arg.c_str() + 13, nullptr, 10);
        } else if (arg.rfind("--seed=", 0) == 0) {
            seed = std::strtoull(arg.c_str() + 7, nullptr, 10) | 1;
        } else if (arg.rfind("--dict=", 0) == 0) {
            dictionary = readDictionary(arg.substr(7));
        } else if (std::filesystem::is_directory(arg)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(arg)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());  // the same order everywhere
            for (const auto& f : files) seeds.push_back(readWhole(f));
        } else if (std::filesystem::is_regular_file(arg)) {
            seeds.push_back(readWhole(arg));
        } else {
            std::fprintf(stderr, "no such seed input: %s\n", arg.c_str());
            return 2;
        }
    }
    seeds.emplace_back();  // the empty input

    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(sig, showFailingInput);

    for (const Input& s : seeds) {
        gCurrent = &s;
        LLVMFuzzerTestOneInput(s.data(), s.size());
    }

    Random rng{seed};
    for (long i = 0; i < iterations; ++i) {
        Input input = seeds[rng.below(seeds.size())];
        mutate(input, seeds, dictionary, rng);
        gCurrent = &input;
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%zu seeds, %ld mutations: no failure\n", seeds.size(), iterations);
    return 0;
}
