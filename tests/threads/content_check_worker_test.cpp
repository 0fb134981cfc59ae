// The content check beside the writing: the worker thread gives every sample it takes
// the verdict the check gives it on the writing thread, under the ticket it was
// offered with; a sample it has no room for is left to the caller, whole.
#include "recovery/content_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kr = kestrova::recovery;

namespace {

std::string with_noise(std::string head, std::size_t n, std::uint32_t x) {
    while (head.size() < n) {
        x = x * 1103515245u + 12345u;
        head.push_back(static_cast<char>(x >> 24));
    }
    return head;
}

std::vector<kr::content_sample> samples() {
    const std::string starts[] = {
        "Kestrova bench file 1 (seed 1)\r\n",
        std::string(3000, 'a') + "\n",
        std::string("PK\x03\x04", 4),
        std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8),
        "MZ",
        "ID3\x03\x00",
        std::string("\0\0\0\x18"
                    "ftypmp42",
                    12),
        "<html><body>",
        "Rar!\x1A\x07\x00",
    };
    const char* promises[] = {"JPEG", "Office Open XML (ZIP)", "OLE Office", "EXE", "MP3", "MP4/QuickTime", "RAR"};
    std::vector<kr::content_sample> out;
    std::uint32_t seed = 1;
    for (const std::string& start : starts)
        for (const char* promise : promises)
            for (std::size_t size : {start.size(), std::size_t{700}, kr::content_check_bytes})
                out.push_back({promise, with_noise(start, size, seed++)});
    return out;
}

TEST(ContentCheckWorker, GivesTheVerdictsOfTheCheck) {
    const std::vector<kr::content_sample> all = samples();
    kr::content_checker here;
    std::vector<kr::content_verdict> expected;
    for (const auto& s : all) expected.push_back(here.judge(s));
    const auto same = [](const kr::content_verdict& a, const kr::content_verdict& b) {
        return a.detected == b.detected && a.expected == b.expected && a.mismatch == b.mismatch;
    };

    for (std::size_t room : {std::size_t{1}, std::size_t{4}, all.size()}) {
        kr::content_check_worker worker(room);
        std::vector<int> judged(all.size(), 0);
        std::vector<std::size_t> taken;
        for (std::size_t i = 0; i < all.size(); ++i) {
            kr::content_sample s = all[i];
            if (worker.offer(1000 + i, s)) {
                taken.push_back(1000 + i);
                continue;
            }
            // Refused for want of room: the sample is left whole, for the caller.
            EXPECT_EQ(s.head, all[i].head);
            EXPECT_TRUE(same(here.judge(s), expected[i]));
            ++judged[i];
        }
        const auto got = worker.take_results();
        ASSERT_EQ(got.size(), taken.size()) << "room " << room;
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].first, taken[k]) << "in the order taken";
            const std::size_t i = got[k].first - 1000;
            EXPECT_TRUE(same(got[k].second, expected[i])) << i;
            ++judged[i];
        }
        for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(judged[i], 1) << i;
        if (room == all.size()) {
            EXPECT_EQ(taken.size(), all.size()) << "room for every sample";
        }
        // Taken once: a second take waits for nothing and gives nothing.
        EXPECT_TRUE(worker.take_results().empty());
    }
    // The samples cover both outcomes.
    bool some_mismatch = false, some_kept = false;
    for (const auto& v : expected) (v.mismatch ? some_mismatch : some_kept) = true;
    EXPECT_TRUE(some_mismatch && some_kept);
}

TEST(ContentCheckWorker, EndsWithSamplesStillWaitingOrNoneAtAll) {
    { kr::content_check_worker idle; }
    {
        kr::content_check_worker idle;
        EXPECT_TRUE(idle.take_results().empty());
    }
    kr::content_check_worker busy(4);
    for (auto s : samples()) (void)busy.offer(0, s);
    // Destroyed without take_results: the thread finishes what waits and ends.
}

}  // namespace
