// The phone app's side of the UDP protocol, for trying the driver by hand:
//   zentravik-app-simulator [--bind 0.0.0.0] [--port 8412] [--device-id 1A2B-3C4D]
//       [--features indexedAck,abort,transferId] [--udp-proto 2] [--demo TEXT]
//       [--table FILE] [--loss RATE] [--error-at 0,1] [--garbage-at 2] [--drop-at 3]
//       [--silent]
// It prints each request and each reassembled envelope, and runs until it is killed.
#include "support/AppSimulator.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using zentravik::testing::AppSimulator;
using zentravik::testing::AppSimulatorOptions;

// Empty pieces are dropped, so "a,,b" gives two parts and an empty text gives none.
std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

// The set sorts the numbers and merges repeats, so "3,1,3" becomes 1 and 3. std::stoul throws on
// text that does not start with a number, and main reports that and exits.
std::set<std::size_t> positions(const std::string& text)
{
    std::set<std::size_t> result;
    for (const std::string& part : split(text)) result.insert(std::stoul(part));
    return result;
}

std::string read_file(const std::string& path)
{
    // Binary mode keeps the line ends as they are in the file, so the table is passed on byte for
    // byte.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int usage()
{
    std::cerr << "usage: zentravik-app-simulator [--bind ADDRESS] [--port N] [--device-id ID]\n"
                 "  [--features A,B] [--udp-proto N] [--demo TEXT] [--table FILE] [--loss RATE]\n"
                 "  [--error-at I,J] [--garbage-at I,J] [--drop-at I,J] [--silent]\n";
    // 2 marks a mistake in the command line, 1 a failure reported by an exception.
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    AppSimulatorOptions options;
    // Shared by the event callback and the start-up line below, so that lines printed from
    // different threads cannot mix. It is declared outside the try block and so outlives the
    // simulator whose callback uses it.
    std::mutex output;
    options.on_event = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(output);
        std::cout << line << std::endl;
    };
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string flag = argv[i];
            // The one flag without a value, so it is handled before the next argument is taken.
            if (flag == "--silent") {
                options.faults.silent = true;
                continue;
            }
            if (i + 1 >= argc) return usage();
            // Steps over the value as well: with --port at 1 and 8412 at 2, i becomes 2 here and
            // the loop goes on at 3.
            const std::string value = argv[++i];
            if (flag == "--bind") options.bind_address = value;
            else if (flag == "--port") options.port = static_cast<std::uint16_t>(std::stoul(value));
            else if (flag == "--device-id") options.device_id = value;
            else if (flag == "--features") options.features = split(value);
            else if (flag == "--udp-proto") options.udp_proto = std::stoi(value);
            else if (flag == "--demo") options.demo = value;
            else if (flag == "--table") options.table = read_file(value);
            else if (flag == "--loss") options.faults.drop_answer_rate = std::stod(value);
            else if (flag == "--error-at") options.faults.error_answers = positions(value);
            else if (flag == "--garbage-at") options.faults.garbage_answers = positions(value);
            else if (flag == "--drop-at") options.faults.drop_answers = positions(value);
            else return usage();
        }
        AppSimulator app(options);
        {
            // The simulator exists by now, so an event may be printing at the same moment.
            std::lock_guard<std::mutex> lock(output);
            std::cout << "listening on " << options.bind_address << ":" << app.port() << std::endl;
        }
        // Keeps the simulator in scope, as leaving the block would destroy it.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    } catch (const std::exception& error) {
        // An unreadable table file, a value that is not a number and an exception while the
        // simulator starts all end here.
        std::cerr << "zentravik-app-simulator: " << error.what() << "\n";
        return 1;
    }
}
