// A whole file conversion through the real text streams against a tiny model
// of them: drop a leading UTF-8 byte-order mark, stop at the first 0x1A,
// remove every carriage return, convert with the line-by-line reference, and
// write every line feed as CR LF. The input travels through a real file, or
// through a socket in pieces so that reads come back short (as from a pipe),
// and the output goes to a real file by name, through standard output, or
// in place of the input. Otherwise the input file must come out unchanged.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>

#include "conversion/conversion_state.h"
#include "conversion/convert.h"
#include "conversion/os_file.h"
#include "conversion/text_input.h"
#include "conversion/text_output.h"
#include "engine/line_ends.h"
#include "engine/transcoder.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using zererod::conversion::ConversionState;
using zererod::conversion::Status;
using zererod::conversion::TextInputFile;
using zererod::conversion::TextOutputFile;
using zererod::fuzz::ExpectSame;
using zererod::fuzz::Fail;
using zererod::fuzz::Random;
using Bytes = std::vector<std::uint8_t>;

// The stream conventions, written out plainly and apart from the code under test.
Bytes Model(const Bytes& raw)
{
    std::size_t start = 0;
    if (raw.size() >= 3 && raw[0] == 0xEF && raw[1] == 0xBB && raw[2] == 0xBF) {
        start = 3;
    }
    Bytes text;
    for (std::size_t i = start; i < raw.size() && raw[i] != 0x1A; ++i) {
        if (raw[i] != '\r') {
            text.push_back(raw[i]);
        }
    }
    zererod::engine::VectorSink sink;
    zererod::engine::ConvertLines(text.data(), text.size(), sink);
    Bytes file;
    for (const std::uint8_t b : sink.Bytes()) {
        if (b == '\n') {
            file.push_back('\r');
        }
        file.push_back(b);
    }
    return file;
}

// One folder for the whole run, on a memory file system when there is one:
// each execution reuses the same two names. It goes when the run ends, with
// the object that holds its name: a cleanup registered while that object
// was being made would run after it was gone, and leave the folder behind.
class RunFolder {
public:
    RunFolder()
    {
        std::error_code error;
        fs::path base = "/dev/shm";
        if (!fs::is_directory(base, error) || ::access(base.c_str(), W_OK) != 0) {
            base = fs::temp_directory_path();
        }
        std::string pattern = (base / "zererod-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            Fail("cannot create a work folder");
        }
        path_ = pattern;
    }
    ~RunFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

const fs::path& WorkFolder()
{
    static const RunFolder folder;
    return folder.Path();
}

void WriteFile(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        Fail("cannot write the input file");
    }
}

Bytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    Bytes bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        Fail("cannot read back a file");
    }
    return bytes;
}

// Puts `fd` in place of standard stream `target` until destroyed.
class StreamSwap {
public:
    StreamSwap(int fd, int target) : target_(target), saved_(::dup(target))
    {
        if (saved_ < 0 || ::dup2(fd, target) < 0) {
            Fail("cannot redirect a standard stream");
        }
    }
    ~StreamSwap()
    {
        ::dup2(saved_, target_);
        ::close(saved_);
    }
    StreamSwap(const StreamSwap&) = delete;
    StreamSwap& operator=(const StreamSwap&) = delete;

private:
    int target_;
    int saved_;
};

// Standard input that hands the text over in pieces, one piece per read: a
// sequenced-packet socket keeps the boundaries of what was written.
class PiecewiseInput {
public:
    // A read shorter than its packet would drop the rest of the packet (a
    // pipe would keep it), so no piece is longer than the smallest read the
    // text stream makes: its chunk, 256 bytes in fuzz builds.
    static constexpr std::size_t kLongestPiece = 200;

    PiecewiseInput(const Bytes& text, Random& random)
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) != 0) {
            Fail("cannot create a socket pair");
        }
        // Room for every piece up front, so that no writer thread is needed.
        const int room = 1 << 20;
        ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        std::size_t next = 0;
        for (int piece = 0; next < text.size(); ++piece) {
            // Short pieces first, where a byte-order mark may be split; then larger ones.
            std::size_t size = kLongestPiece;
            if (piece < 48) {
                size = random.OneIn(3) ? random.Between(1, 3) : random.Between(1, 80);
            }
            size = std::min(size, text.size() - next);
            Send(ends[1], text.data() + next, size);
            next += size;
        }
        ::close(ends[1]); // what is left to read, then the end of the input
        swap_ = std::make_unique<StreamSwap>(ends[0], STDIN_FILENO);
        ::close(ends[0]);
    }

private:
    static void Send(int fd, const std::uint8_t* data, std::size_t size)
    {
        if (::send(fd, data, size, MSG_DONTWAIT) != static_cast<ssize_t>(size)) {
            Fail("cannot queue a piece of input");
        }
    }

    std::unique_ptr<StreamSwap> swap_;
};

// Converts through the open/convert commands' state, as the window does.
void ThroughConversionState(const fs::path& in, const fs::path& out)
{
    ConversionState state;
    if (state.OpenInput(in) != Status::kOk) {
        Fail("the input could not be opened");
    }
    if (state.ConvertTo(out) != Status::kOk) {
        Fail("the conversion failed");
    }
    if (state.InputOpened != 0 || state.ConvertTo(out) != Status::kPleaseOpenInput) {
        Fail("a finished conversion left the input usable");
    }
}

void Convert(TextInputFile& input, const fs::path& out, bool to_standard_output,
             const zererod::conversion::ConvertOptions& options = {})
{
    std::unique_ptr<TextOutputFile> output;
    Status status = Status::kOk;
    if (to_standard_output) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            Fail("cannot create the output file");
        }
        StreamSwap swap(fd, STDOUT_FILENO);
        ::close(fd);
        status = TextOutputFile::StandardOutput(input, output);
        if (status == Status::kOk) {
            status = output->Finish(zererod::conversion::ConvertText(input, *output, nullptr, options));
        }
    } else {
        status = TextOutputFile::Create(out, input, output);
        if (status == Status::kOk) {
            status = output->Finish(zererod::conversion::ConvertText(input, *output, nullptr, options));
        }
    }
    if (status != Status::kOk) {
        Fail("the conversion failed");
    }
}

// The engine's byte kernels under the text streams, at every level the
// processor runs, against the plain loops they stand for.
void CheckByteKernels(const Bytes& text)
{
    using zererod::engine::ScanLevel;
    const std::uint8_t* const begin = text.data();
    const std::uint8_t* const end = begin + text.size();
    Bytes without_returns;
    Bytes expanded;
    for (const std::uint8_t byte : text) {
        if (byte != '\r') {
            without_returns.push_back(byte);
        }
        if (byte == '\n') {
            expanded.push_back('\r');
        }
        expanded.push_back(byte);
    }
    const auto stop = std::find_if(begin, end, [](std::uint8_t b) { return b == '\r' || b == 0x1A; });
    const auto feeds = static_cast<std::size_t>(std::count(begin, end, std::uint8_t{'\n'}));
    const std::uint8_t* opening = end;
    for (const std::uint8_t* p = begin; p < end; ++p) {
        if (*p == '<' && (p + 1 == end || (p[1] | 0x20) == 'm')) {
            opening = p;
            break;
        }
    }
    for (const ScanLevel level : zererod::fuzz::RunningLevels()) {
        Bytes work = text;
        work.resize(zererod::engine::RemoveCarriageReturnsAt(level, work.data(), work.size()));
        ExpectSame("carriage returns removed at one level", without_returns, work);
        work.assign(2 * text.size() + zererod::engine::kLineEndSlack, 0);
        work.resize(zererod::engine::ExpandLineFeedsAt(level, text.data(), text.size(), work.data()));
        ExpectSame("line feeds expanded at one level", expanded, work);
        const std::uint8_t* found = zererod::engine::FindCarriageReturnOrEndOfTextAt(level, begin, text.size());
        if ((found == nullptr ? end : found) != stop) {
            Fail("the first carriage return or 0x1A was missed at one level");
        }
        if (zererod::engine::CountLineFeedsAt(level, begin, text.size()) != feeds) {
            Fail("the line feeds were miscounted at one level");
        }
        if (zererod::engine::FindMetaOpeningAt(level, begin, end) != opening) {
            Fail("a `<meta` opening was missed at one level");
        }
    }
}

void Check(const Bytes& text, Random& random, bool long_text)
{
    CheckByteKernels(text);
    const Bytes expected = Model(text);
    const fs::path in = WorkFolder() / "in.htm";
    const fs::path out = WorkFolder() / "out.htm";

    const bool to_standard_output = random.OneIn(4);
    if (!long_text && random.OneIn(4)) {
        // The web mode, which the web fuzzer holds to its reference: a file
        // it reads where it lies (every file is mapped here) must come out
        // as the same file read as a stream, in whole chunks. (Not pieces:
        // the web mode's first reads may be shorter than a piece, which the
        // socket would then cut.)
        zererod::conversion::ConvertOptions web;
        web.mode = zererod::engine::ConversionMode::kWeb;
        WriteFile(in, text);
        std::unique_ptr<TextInputFile> file;
        if (TextInputFile::Open(in, file) != Status::kOk) {
            Fail("the input could not be opened");
        }
        Convert(*file, out, to_standard_output, web);
        const Bytes mapped = ReadFile(out);
        const int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Fail("cannot open the input again");
        }
        {
            StreamSwap swap(fd, STDIN_FILENO);
            ::close(fd);
            Convert(*TextInputFile::StandardInput(), out, to_standard_output, web);
        }
        ExpectSame("a web page read where it lies and from a stream", ReadFile(out), mapped);
        return;
    }
    if (!long_text && random.OneIn(2)) {
        PiecewiseInput pieces(text, random);
        Convert(*TextInputFile::StandardInput(), out, to_standard_output);
        ExpectSame("short reads from standard input", expected, ReadFile(out));
        return;
    }

    WriteFile(in, text);
    if (random.OneIn(8)) {
        // A new file: one an earlier conversion in place made carries its
        // record, which a text of the same size written within the same
        // tick of the file system's clock would still match.
        fs::remove(in);
        WriteFile(in, text);
        // In place: the same bytes replace the input, and nothing is left
        // beside it. Text a 0x1A cuts short is only replaced once accepted.
        const auto end_of_text = std::find(text.begin(), text.end(), std::uint8_t{0x1A});
        if (end_of_text != text.end() && end_of_text + 1 != text.end()) {
            if (zererod::conversion::ConvertInPlace(in, nullptr, {.convert = {}, .allow_invalid_utf8 = true}) !=
                Status::kCannotReplaceFile) {
                Fail("text cut short by a 0x1A was replaced without being accepted");
            }
            ExpectSame("a file not replaced", text, ReadFile(in));
        }
        // Text that is not UTF-8 is left alone unless allowed.
        const Status checked =
            zererod::conversion::ConvertInPlace(in, nullptr, {.convert = {}, .accept_early_end = true});
        if (checked == Status::kNotUtf8) {
            ExpectSame("a file that is not UTF-8, left alone", text, ReadFile(in));
            if (zererod::conversion::ConvertInPlace(
                    in, nullptr, {.convert = {}, .accept_early_end = true, .allow_invalid_utf8 = true}) != Status::kOk) {
                Fail("the conversion in place failed");
            }
        } else if (checked != Status::kOk) {
            Fail("the conversion in place failed");
        }
        ExpectSame("a file converted in place", expected, ReadFile(in));
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(WorkFolder(), error)) {
            if (entry.path() != in && entry.path() != out) {
                Fail("a conversion in place left a file behind");
            }
        }
        return;
    }
    if (random.OneIn(3)) {
        ThroughConversionState(in, out);
    } else {
        std::unique_ptr<TextInputFile> file;
        if (TextInputFile::Open(in, file) != Status::kOk) {
            Fail("the input could not be opened");
        }
        Convert(*file, out, to_standard_output);
    }
    ExpectSame("a file converted into a file", expected, ReadFile(out));
    ExpectSame("the input file after its conversion", text, ReadFile(in));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Started with a standard stream closed, a socket or file made here could
    // take its number, and swapping the streams would then lose it.
    static const bool streams_reserved = zererod::conversion::os::ReserveStandardStreams();
    if (!streams_reserved) {
        Fail("cannot reserve the standard streams");
    }
    const auto input = zererod::fuzz::SplitInput(data, size);
    Random random(input.seed);
    Check(input.text, random, false);
    if (zererod::fuzz::LongTextDue() && !input.text.empty()) {
        // Past one read chunk and the output's buffers, so their seams are crossed too.
        Check(zererod::fuzz::Repeated(input.text, random.Between(260 * 1024, 700 * 1024)), random, true);
    }
    return 0;
}
