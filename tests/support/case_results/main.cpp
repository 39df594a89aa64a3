// The test programs' main: GoogleTest's own, and, when KORVANE_CASE_RESULTS names a folder, one
// result file per case in it.
//
// ctest runs a program's cases a few dozen to a process (cmake/case_runs.cmake): a process per
// case would start the program, map its pages and build its first-use tables once for every case,
// which was most of the time a sanitizer run took. Each case is still a ctest test of its own,
// which reads the case's file (cmake/case_result.sh), so cases pass, fail and are named one by one.
//
// The files: "<case>.passed", "<case>.failed" or "<case>.skipped" holding the case's failure or
// skip messages as GoogleTest prints them, the case's full name made safe for a file name
// (case_file_name). "finished" once every case has ended, so that the run can tell a program that
// stopped half-way from one whose cases failed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

namespace {

// Letters, digits, '_', '.' and '-' stay; anything else (the '/' of parameterised cases) becomes
// '_'. cmake/case_runs.cmake names the files the same way.
std::string case_file_name(const testing::TestInfo& info) {
    std::string name = std::string(info.test_suite_name()) + "." + info.name();
    for (char& c : name) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '.' || c == '-';
        if (!keep) c = '_';
    }
    return name;
}

class CaseResults final : public testing::EmptyTestEventListener {
public:
    explicit CaseResults(std::filesystem::path folder) : folder_(std::move(folder)) {}

    void OnTestStart(const testing::TestInfo&) override { messages_.clear(); }

    void OnTestPartResult(const testing::TestPartResult& part) override {
        if (part.type() == testing::TestPartResult::kSuccess) return;
        if (part.file_name() != nullptr) {
            messages_ += part.file_name();
            if (part.line_number() >= 0) messages_ += ":" + std::to_string(part.line_number());
            messages_ += ": ";
        }
        messages_ += part.type() == testing::TestPartResult::kSkip ? "Skipped\n" : "Failure\n";
        messages_ += part.message();
        messages_ += "\n";
    }

    void OnTestEnd(const testing::TestInfo& info) override {
        const testing::TestResult& result = *info.result();
        const char* status = result.Skipped() ? ".skipped" : result.Failed() ? ".failed" : ".passed";
        write(case_file_name(info) + status, messages_);
    }

    void OnTestProgramEnd(const testing::UnitTest&) override { write("finished", ""); }

private:
    // A file that cannot be written leaves the case without a result, which its check reports.
    void write(const std::string& name, const std::string& text) {
        std::ofstream out(folder_ / name, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) std::cerr << "Cannot write the case result " << (folder_ / name) << "\n";
    }

    std::filesystem::path folder_;
    std::string messages_;
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (const char* folder = std::getenv("KORVANE_CASE_RESULTS"); folder != nullptr && *folder != '\0') {
        testing::UnitTest::GetInstance()->listeners().Append(new CaseResults(folder));
        // Not for the processes the cases start (a death test's own run of this program above
        // all): only this run writes the results.
        ::unsetenv("KORVANE_CASE_RESULTS");
    }
    return RUN_ALL_TESTS();
}
