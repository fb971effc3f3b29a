/*
 * Runs the batch file that the program registers under RunOnce against the fake's files and
 * registry. StartWindowsAgain takes the RunOnce value out and hands its path to RunBatchFile.
 * RunBatchFile splits the text into CRLF lines, indexes the labels and feeds each line's words to
 * an Interpreter. A goto only sets jumpTo, and the line loop then moves to that label. A command
 * the interpreter does not know throws, so the test fails on any line it cannot follow.
 */
#include "tests/fakes/FakeBatch.h"

#include <map>
#include <stdexcept>
#include <vector>

#include "platform/WinDefs.h"
#include "system/UpdateBatchName.h"

namespace qv::test {
namespace {

// Quoted words lose their quotes; a doubled percent sign stands for one.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        std::string word;
        // A quoted word runs up to the closing quote, blanks included, so "C:\a b\x.dll" stays one
        // word; without a closing quote it runs to the end of the line.
        const bool quoted = line[i] == '"';
        if (quoted) ++i;
        while (i < line.size() && (quoted ? line[i] != '"' : line[i] != ' ')) {
            if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%') ++i;
            word += line[i++];
        }
        if (quoted) ++i;
        words.push_back(word);
    }
    return words;
}

// jumpTo carries a goto's label out of Run to the line loop in RunBatchFile, which clears it after
// the jump.
struct Interpreter {
    FakePlatform& fake;
    std::string jumpTo;

    // "ren" neither overwrites nor moves to another folder.
    void Rename(const std::string& from, const std::string& name) {
        // The new name goes into the source's own folder: C:\X\a.tmp renamed to a.dll becomes
        // C:\X\a.dll. A missing source or a name already taken makes it do nothing, and the batch
        // goes on.
        const std::string to = from.substr(0, from.rfind('\\') + 1) + name;
        if (fake.files.count(from) == 0 || fake.FindFile(to)) return;
        (void)fake.MoveFileOver(from, to);
    }

    void Run(const std::vector<std::string>& words, size_t at) {
        if (at >= words.size()) throw std::runtime_error("empty command");
        const std::string& command = words[at];
        if (command == "if") {
            size_t next = at + 1;
            const bool negated = next < words.size() && words[next] == "not";
            if (negated) ++next;
            // An if needs a command after its path, and the words from next + 2 onward run as that
            // command. For example, "if not exist x goto end" runs "goto end" when x is absent.
            if (next + 2 >= words.size() || words[next] != "exist")
                throw std::runtime_error("unknown condition");
            if (fake.FindFile(words[next + 1]) != negated) Run(words, next + 2);
        } else if (command == "goto" && at + 1 < words.size()) {
            jumpTo = words[at + 1];
        } else if (command == "ren" && at + 2 < words.size()) {
            Rename(words[at + 1], words[at + 2]);
        } else if (at + 1 < words.size() && words[at + 1].rfind('-', 0) == 0) {
            fake.StartProgram(command, " " + words[at + 1], SW_HIDE);
        } else {
            throw std::runtime_error("unknown command: " + command);
        }
    }
};

}  // namespace

void RunBatchFile(FakePlatform& fake, const std::string& path) {
    std::vector<std::string> lines;
    const std::string& text = fake.files.at(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Splits on CRLF only; a trailing CRLF adds no empty line.
        start = end + 2;
    }
    std::map<std::string, size_t> labels;
    for (size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].empty() && lines[i][0] == ':') labels[lines[i].substr(1)] = i;
    Interpreter interpreter{fake, std::string()};
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty() || line[0] == ':' || line == "@echo off") continue;
        interpreter.Run(Words(line), 0);
        if (!interpreter.jumpTo.empty()) {
            const auto label = labels.find(interpreter.jumpTo);
            if (label == labels.end()) throw std::runtime_error("no label " + interpreter.jumpTo);
            // i lands on the label's own line, and the loop's ++i resumes on the line after it.
            i = label->second;
            interpreter.jumpTo.clear();
        }
    }
}

bool StartWindowsAgain(FakePlatform& fake) {
    // Whatever process ran before is gone.
    fake.StartAgain();
    // operator[] makes an empty RunOnce key when there is none, so the find below always has a key
    // to search.
    auto& runOnce = fake.registry[kRunOnceKey];
    const auto value = runOnce.find(kRunOnceValue);
    if (value == runOnce.end()) return false;
    std::string path = value->second;
    while (!path.empty() && path.back() == '\0') path.pop_back();
    // When the value cannot be deleted, for instance after a power loss, the batch is not run, yet
    // true is returned because a value was registered.
    if (!fake.DeleteMachineValue(kRunOnceKey, kRunOnceValue)) return true;
    // A registered path with no file behind it runs nothing.
    if (fake.files.count(path) != 0) RunBatchFile(fake, path);
    return true;
}

}  // namespace qv::test
