#pragma once
// The content check of a written file: its type as libmagic detects it from the first
// few KiB, compared with what its extension promises, for a short table of common
// types (JPEG, PNG, GIF, PDF, ZIP-based Office and OpenDocument, OLE Office, MP3,
// MP4/MOV, ZIP, GZIP, 7z, RAR, EXE). A JPEG that does not begin like a JPEG was
// overwritten or put together from the wrong clusters. Names with another extension,
// and empty files, are not judged.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kestrova::recovery {

// How many bytes of the file the check reads.
inline constexpr std::size_t content_check_bytes = 16384;

struct content_verdict {
    std::string detected;   // MIME type as detected ("image/jpeg"); empty when the file was not looked at
    std::string expected;   // what the extension promises ("JPEG"); empty when the extension is not judged
    bool mismatch = false;  // judged, and the content is not of the promised type
};

// The type a name's extension promises ("JPEG", "ZIP", ...); empty when not judged.
std::string promised_type(std::string_view name_utf8);
// Whether a detected MIME type fulfils the promise of promised_type.
bool type_fulfils(std::string_view promised, std::string_view mime);

// The MIME type libmagic gives any buffer that begins as `head` does, for a few
// starts that decide it alone (JPEG, PNG, GIF, PDF, GZIP, 7z); null for others.
const char* signature_type(std::string_view head);

// A file whose first bytes leave its type to libmagic: what its extension promises,
// and those bytes.
struct content_sample {
    std::string expected;  // empty when the check needs no libmagic
    std::string head;
};

// The first part of check_file, which needs no libmagic: reads the first
// content_check_bytes of the file. The verdict when the extension is not judged, the
// file is empty or its start decides; otherwise `sample` is filled for judge().
content_verdict sample_file(const std::string& host_path, std::string_view name_utf8, content_sample& sample);

// One libmagic handle; not shared between threads.
class content_checker {
public:
    content_checker();
    ~content_checker();
    content_checker(const content_checker&) = delete;
    content_checker& operator=(const content_checker&) = delete;

    // The MIME type of a buffer; empty when libmagic is not available.
    std::string detect(std::string_view bytes);
    // Reads the first content_check_bytes of the file at `host_path` (links are not
    // followed) and judges it against the extension of `name_utf8`.
    content_verdict check_file(const std::string& host_path, std::string_view name_utf8);
    // The second part: libmagic's type of a sample, judged against its promise.
    content_verdict judge(const content_sample& sample);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// Judges samples on a thread of its own (the second core), beside the writing: the
// libmagic search costs more than writing a small file. The thread and its libmagic
// handle start with the first sample; at most `max_waiting` samples wait, and a
// sample offered beyond that is left to the caller to judge, so that neither side
// waits for the other. One offering thread.
class content_check_worker {
public:
    explicit content_check_worker(std::size_t max_waiting = 64);
    ~content_check_worker();
    content_check_worker(const content_check_worker&) = delete;
    content_check_worker& operator=(const content_check_worker&) = delete;

    // Takes the sample (moved from) when there is room; its verdict then comes back
    // from take_results() with `ticket`. False, leaving the sample, when full.
    bool offer(std::size_t ticket, content_sample& sample);
    // Waits until every sample taken is judged; their tickets and verdicts, in the
    // order taken.
    std::vector<std::pair<std::size_t, content_verdict>> take_results();

private:
    void run();

    std::size_t max_waiting_;
    std::mutex m_;
    std::condition_variable changed_;
    std::deque<std::pair<std::size_t, content_sample>> waiting_;
    std::vector<std::pair<std::size_t, content_verdict>> done_;
    std::size_t busy_ = 0;  // taken from waiting_, not yet in done_
    bool stop_ = false;
    std::thread thread_;
};

// The warning for a mismatch: "does not look like a JPEG file (its content is
// text/plain): its start may have been overwritten"; empty when there is none.
std::string content_warning(const content_verdict& v);

}  // namespace kestrova::recovery
