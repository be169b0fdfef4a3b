// Runs a fuzz target over files and directories of inputs without
// libFuzzer, so that seeds and crashers replay in the ordinary test build.
// `--max-seconds N` first fails the run when one input takes longer (the
// fuzzer's timeouts are crashers too), counted in processor time: the tests
// run beside each other on shared machines, where the clock on the wall
// measures the neighbours too.
#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char **argv) {
    std::vector<fs::path> inputs;
    double max_seconds = 0;  // 0: no bound
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--max-seconds") {
        max_seconds = std::atof(argv[2]);
        first = 3;
    }
    for (int i = first; i < argc; i++) {
        fs::path p(argv[i]);
        if (fs::is_directory(p)) {
            // Notes beside the inputs (README.md, .keep) are not inputs.
            for (const auto &e : fs::recursive_directory_iterator(p)) {
                std::string name = e.path().filename().string();
                if (e.is_regular_file() && name[0] != '.' && e.path().extension() != ".md")
                    inputs.push_back(e.path());
            }
        } else if (fs::is_regular_file(p)) {
            inputs.push_back(p);
        } else {
            std::fprintf(stderr, "replay: no such input %s\n", argv[i]);
            return 2;
        }
    }
    std::sort(inputs.begin(), inputs.end());
    int slow = 0;
    for (const fs::path &p : inputs) {
        std::fprintf(stderr, "replay: %s\n", p.c_str());
        std::ifstream f(p, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::clock_t start = std::clock();
        LLVMFuzzerTestOneInput(data.data(), data.size());
        double took = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        if (max_seconds > 0 && took > max_seconds) {
            std::fprintf(stderr, "replay: %s took %.2f s, more than %g s\n", p.c_str(), took, max_seconds);
            slow++;
        }
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return slow ? 1 : 0;
}
