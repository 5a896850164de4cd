// Running a command line from a test and reading what it printed, in a scratch
// folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quill::test {

struct ShellRun {
    int status = -1; // the exit status, -1 when the command did not exit normally
    std::string out;
    std::string err;
};

inline std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// s as one word for sh, whatever it holds.
inline std::string shellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs commandLine through sh, capturing both streams through files in dir.
inline ShellRun runShell(const std::string& commandLine, const std::filesystem::path& dir)
{
    std::filesystem::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    std::string command = commandLine + " >" + shellQuote(out.string()) + " 2>" + shellQuote(err.string());
    int raw = std::system(command.c_str());
    ShellRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readText(out);
    r.err = readText(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

// A new, empty folder named after the running test, under the system's
// temporary folder.
inline std::filesystem::path freshTestFolder(const std::string& prefix)
{
    std::filesystem::path dir = std::filesystem::temp_directory_path()
        / (prefix + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace quill::test
