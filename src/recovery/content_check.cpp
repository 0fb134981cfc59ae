/*
 * Judges whether a recovered file's content matches what its extension promises. sample_file reads
 * the head of the host file. When a fixed signature names a type that fulfils the promise, the
 * result is settled at once; otherwise it leaves a sample for content_checker::judge, which asks
 * libmagic for a MIME type and matches it against the promise's prefixes. content_check_worker
 * runs judge on a background thread fed by a bounded queue and hands verdicts back by ticket.
 * content_warning turns a mismatch into the message text.
 */
#include "recovery/content_check.hpp"

#include <magic.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cctype>

namespace kestrova::recovery {

namespace {

struct promise {
    // Bars on both sides of each extension keep a lookup such as "|pg|" from matching inside
    // "|jpg|".
    const char* extensions;  // "|jpg|jpeg|"
    const char* type;
    std::initializer_list<const char*> mime_prefixes;
};

// What each judged extension promises, and the MIME types (prefixes) that keep it.
const std::array<promise, 14>& promises() {
    // Built once on first use; promise_of takes the first extension hit and type_fulfils the first
    // type hit, so the order of rows decides ties.
    static const std::array<promise, 14> table{{
        {"|jpg|jpeg|jpe|jfif|", "JPEG", {"image/jpeg"}},
        {"|png|", "PNG", {"image/png"}},
        {"|gif|", "GIF", {"image/gif"}},
        {"|pdf|", "PDF", {"application/pdf"}},
        {"|docx|docm|dotx|xlsx|xlsm|xltx|pptx|pptm|potx|ppsx|",
         "Office Open XML (ZIP)",
         {"application/vnd.openxmlformats-officedocument", "application/vnd.ms-", "application/zip"}},
        {"|odt|ods|odp|odg|ott|ots|otp|",
         "OpenDocument (ZIP)",
         {"application/vnd.oasis.opendocument", "application/zip"}},
        {"|doc|dot|xls|xlt|ppt|pot|pps|msg|",
         "OLE Office",
         {"application/msword", "application/vnd.ms-", "application/x-ole-storage", "application/cdfv2"}},
        {"|mp3|", "MP3", {"audio/mpeg", "audio/x-mp3"}},
        {"|mp4|m4a|m4v|mov|3gp|",
         "MP4/QuickTime",
         {"video/mp4", "video/quicktime", "video/x-m4v", "audio/x-m4a", "audio/mp4", "video/3gpp"}},
        {"|zip|", "ZIP", {"application/zip"}},
        {"|gz|tgz|", "GZIP", {"application/gzip", "application/x-gzip"}},
        {"|7z|", "7z", {"application/x-7z-compressed"}},
        {"|rar|", "RAR", {"application/x-rar", "application/vnd.rar"}},
        {"|exe|dll|",
         "EXE",
         {"application/x-dosexec", "application/vnd.microsoft.portable-executable", "application/x-msdownload"}},
    }};
    return table;
}

const promise* promise_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // No extension is found for a name with no dot, a leading dot, a trailing dot, or an extension
    // longer than 5 characters. "a.jpeg" passes; "a.abcdef" does not.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= name.size() || name.size() - dot > 6) return nullptr;
    std::string key = "|";
    // Lowercased byte by byte, so "IMG.JPG" finds the JPEG row.
    for (char c : name.substr(dot + 1)) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    key += '|';
    for (const promise& p : promises())
        if (std::string_view(p.extensions).find(key) != std::string_view::npos) return &p;
    return nullptr;
}

// Starts whose type libmagic reports the same way whatever follows, so that a file
// showing one needs no search through its database (a quarter of a millisecond a
// file; most recovered files are intact).
struct signature {
    std::string_view start;
    const char* mime;
};
constexpr std::array<signature, 7> signatures{{
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"\x89PNG\r\n\x1A\n", "image/png"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"%PDF-", "application/pdf"},
    {"\x1F\x8B\x08", "application/gzip"},
    {{"7z\xBC\xAF\x27\x1C", 6}, "application/x-7z-compressed"},
}};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// A plain prefix match, so a head shorter than a signature cannot match it.
const char* signature_type(std::string_view head) {
    for (const signature& sig : signatures)
        if (head.starts_with(sig.start)) return sig.mime;
    return nullptr;
}

std::string promised_type(std::string_view name_utf8) {
    const promise* p = promise_of(name_utf8);
    return p ? p->type : std::string();
}

// The match is case-insensitive. A promised type that is absent from the table accepts any MIME
// type. For example, "ZIP" with "application/zip" is kept, while "EXE" with "text/plain" is not.
bool type_fulfils(std::string_view promised, std::string_view mime) {
    const std::string m = lower(mime);
    for (const promise& p : promises()) {
        if (promised != p.type) continue;
        for (const char* prefix : p.mime_prefixes)
            if (m.starts_with(lower(prefix))) return true;
        return false;
    }
    return true;
}

struct content_checker::impl {
    magic_t cookie = nullptr;
    bool opened = false;

    // The database is loaded when the first buffer needs it.
    magic_t get() {
        // The flag is set before trying, so a failed open or load is not retried; cookie then
        // stays null and detect returns empty.
        if (!opened) {
            opened = true;
            cookie = magic_open(MAGIC_MIME_TYPE | MAGIC_NO_CHECK_COMPRESS | MAGIC_ERROR);
            if (cookie && magic_load(cookie, nullptr) != 0) {
                magic_close(cookie);
                cookie = nullptr;
            }
        }
        return cookie;
    }
};

content_checker::content_checker() : impl_(std::make_unique<impl>()) {}

content_checker::~content_checker() {
    if (impl_->cookie) magic_close(impl_->cookie);
}

// An empty result means libmagic could not be set up or gave no answer.
std::string content_checker::detect(std::string_view bytes) {
    magic_t cookie = impl_->get();
    if (!cookie) return {};
    const char* type = magic_buffer(cookie, bytes.data(), bytes.size());
    return type ? type : std::string();
}

content_verdict sample_file(const std::string& host_path, std::string_view name_utf8, content_sample& sample) {
    content_verdict v;
    const promise* p = promise_of(name_utf8);
    if (!p) return v;
    // O_NOFOLLOW refuses a symbolic link as the final component, and O_NONBLOCK keeps a FIFO in
    // that place from stalling the open.
    const int fd = ::open(host_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return v;
    std::string head(content_check_bytes, '\0');
    std::size_t got = 0;
    // Reads up to content_check_bytes, joining short reads and stopping at end of file or on an
    // error.
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got == 0) return v;  // an empty file promises nothing
    head.resize(got);
    // A known signature that fulfils the promise settles the file without libmagic. A signature
    // that contradicts the promise falls through to libmagic for the final word.
    if (const char* known = signature_type(head); known && type_fulfils(p->type, known)) {
        v.detected = known;
        v.expected = p->type;
        return v;
    }
    // A filled sample means the verdict is deferred; the verdict returned now is empty.
    sample.expected = p->type;
    sample.head = std::move(head);
    return v;
}

content_verdict content_checker::judge(const content_sample& sample) {
    content_verdict v;
    if (sample.expected.empty()) return v;
    v.detected = detect(sample.head);
    // Without a libmagic answer there is no expected type and no mismatch.
    if (v.detected.empty()) return v;
    v.expected = sample.expected;
    v.mismatch = !type_fulfils(v.expected, v.detected);
    return v;
}

content_verdict content_checker::check_file(const std::string& host_path, std::string_view name_utf8) {
    content_sample sample;
    content_verdict v = sample_file(host_path, name_utf8, sample);
    return sample.expected.empty() ? v : judge(sample);
}

// A limit of 0 becomes 1, so the queue can always take at least one sample.
content_check_worker::content_check_worker(std::size_t max_waiting) : max_waiting_(max_waiting ? max_waiting : 1) {}

content_check_worker::~content_check_worker() {
    {
        std::lock_guard lock(m_);
        // The stop flag is set under the lock so that run, which waits on it, cannot miss it; run
        // still judges every queued sample before it returns.
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool content_check_worker::offer(std::size_t ticket, content_sample& sample) {
    // The thread starts on the first offer.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    {
        std::lock_guard lock(m_);
        // When the queue is full, the sample is not moved from, so the caller still holds it.
        if (waiting_.size() >= max_waiting_) return false;
        waiting_.emplace_back(ticket, std::move(sample));
    }
    changed_.notify_all();
    return true;
}

std::vector<std::pair<std::size_t, content_verdict>> content_check_worker::take_results() {
    std::unique_lock lock(m_);
    // Blocks until the queue is empty and no judgement is running; results come in completion
    // order and are matched back by ticket.
    changed_.wait(lock, [&] { return waiting_.empty() && busy_ == 0; });
    return std::exchange(done_, {});
}

void content_check_worker::run() {
    // The checker, and with it the libmagic handle, lives only on this thread.
    content_checker checker;
    std::unique_lock lock(m_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || !waiting_.empty(); });
        if (waiting_.empty()) return;  // stopped, nothing left
        auto [ticket, sample] = std::move(waiting_.front());
        waiting_.pop_front();
        ++busy_;
        // judge runs without the lock, so offers and waits can proceed meanwhile.
        lock.unlock();
        content_verdict v = checker.judge(sample);
        lock.lock();
        done_.emplace_back(ticket, std::move(v));
        --busy_;
        // Wakes take_results, which waits for the queue to drain.
        changed_.notify_all();
    }
}

std::string content_warning(const content_verdict& v) {
    if (!v.mismatch) return {};
    // "an" before the names of the table said with a vowel first (OLE, OpenDocument,
    // Office Open XML, MP3, MP4, EXE).
    const bool vowel =
        !v.expected.empty() && std::string_view("AEIMO").find(v.expected.front()) != std::string_view::npos;
    return std::string("does not look like ") + (vowel ? "an " : "a ") + v.expected + " file (its content is " +
           v.detected + "): it may have been overwritten or put together from the wrong clusters";
}

}  // namespace kestrova::recovery
