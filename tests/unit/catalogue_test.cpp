// The catalogue container against a plain vector model, and the document's
// catalogue operations.
#include "catalogue/catalogue_state.hpp"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace kestrova {
namespace {

CCatalogueRecord rec(std::string name, std::int32_t depth) {
    CCatalogueRecord r;
    r.name = std::move(name);
    r.depth = depth;
    return r;
}

std::vector<std::string> names(const Catalogue& c) {
    std::vector<std::string> out;
    c.for_each(0, c.size(), [&](std::size_t, const CCatalogueRecord& r) {
        out.push_back(r.name);
        return true;
    });
    return out;
}

TEST(Catalogue, BehavesLikeAnArrayUnderRandomInsertsAndRemovals) {
    Catalogue c;
    std::vector<std::string> model;
    std::mt19937 rng(42);
    for (int step = 0; step < 20000; ++step) {
        const unsigned op = rng() % 10;
        if (op < 4 || model.empty()) {
            const std::size_t at = rng() % (model.size() + 1);
            const std::string name = "r" + std::to_string(step);
            c.insert(at, rec(name, 1));
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), name);
        } else if (op < 7) {
            const std::size_t at = rng() % model.size();
            const std::string name = "a" + std::to_string(step);
            c.insert_after(c.handle_at(at), rec(name, 1));
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(at + 1), name);
        } else {
            const std::size_t at = rng() % model.size();
            c.erase(at);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    ASSERT_EQ(c.size(), model.size());
    EXPECT_EQ(names(c), model);
    for (std::size_t i = 0; i < model.size(); i += 97) EXPECT_EQ(c.at(i).name, model[i]);
    EXPECT_THROW(c.at(model.size()), std::out_of_range);
    // The whole-catalogue walks give the same order, with indexes and handles.
    std::vector<std::string> walked;
    c.for_all([&](std::size_t i, const CCatalogueRecord& r) {
        EXPECT_EQ(i, walked.size());
        walked.push_back(r.name);
        return true;
    });
    EXPECT_EQ(walked, model);
    std::size_t k = 0;
    c.for_each_handle([&](Catalogue::handle h) { EXPECT_EQ(c.index_of(h), k++); });
    EXPECT_EQ(k, model.size());
    // Emptied, the catalogue fills again from nothing (slots of erased records and
    // whole blocks are given back).
    c.clear();
    EXPECT_EQ(c.size(), 0u);
    for (int i = 0; i < 5000; ++i) c.push_back(rec(std::to_string(i), 1));
    EXPECT_EQ(c.at(4999).name, "4999");
}

// Handles keep naming their records while others come and go around them, and give
// the record's current index.
TEST(Catalogue, HandlesFollowTheirRecordsThroughInsertsAndRemovals) {
    Catalogue c;
    std::vector<Catalogue::handle> model;  // handle of each position
    std::mt19937 rng(7);
    for (int step = 0; step < 20000; ++step) {
        const unsigned op = rng() % 10;
        if (op < 4 || model.empty()) {
            const std::size_t at = rng() % (model.size() + 1);
            const Catalogue::handle h = c.insert(at, rec("r" + std::to_string(step), 1));
            EXPECT_EQ(&Catalogue::record(h), &c.at(at));
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), h);
        } else if (op < 7) {
            // Inserting after a handle, as the folder tree places a file after its folder.
            const std::size_t at = rng() % model.size();
            const Catalogue::handle h = c.insert_after(model[at], rec("a" + std::to_string(step), 1));
            EXPECT_EQ(&Catalogue::record(h), &c.at(at + 1));
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(at + 1), h);
        } else {
            const std::size_t at = rng() % model.size();
            c.erase(at);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        }
        if (step % 500 == 0) {
            for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(c.index_of(model[i]), i) << "step " << step;
        }
    }
    for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(c.index_of(model[i]), i);
        ASSERT_EQ(c.handle_at(i), model[i]);
    }
    Catalogue::mutable_record(model.front()).name = "changed";
    EXPECT_EQ(c.at(0).name, "changed");
    EXPECT_THROW(c.handle_at(model.size()), std::out_of_range);
}

// Compacting lays the records out in order (neighbours in memory) without changing
// the sequence, and the catalogue works on as before; with a slot left free by an
// erased record, or a record detached, it does nothing.
TEST(Catalogue, CompactLaysRecordsOutInOrderAndKeepsTheSequence) {
    Catalogue c;
    std::vector<std::string> model;
    std::mt19937 rng(11);
    for (int step = 0; step < 9000; ++step) {  // more than two blocks of slots
        const std::size_t at = rng() % (model.size() + 1);
        std::string name =
            (step % 3 ? "r" : "a record name longer than the short-string buffer ") + std::to_string(step);
        c.insert(at, rec(name, step % 7));
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), std::move(name));
    }
    c.compact();
    ASSERT_EQ(names(c), model);
    const std::vector<Catalogue::handle> order = c.handles();
    std::size_t neighbours = 0;
    for (std::size_t i = 0; i + 1 < order.size(); ++i) neighbours += order[i + 1] == order[i] + 1 ? 1 : 0;
    EXPECT_GE(neighbours, order.size() - 3) << "records in order lie next to each other (but at block ends)";
    for (std::size_t i = 0; i < order.size(); i += 101) {
        EXPECT_EQ(c.index_of(order[i]), i);
        EXPECT_EQ(c.at(i).depth, Catalogue::record(order[i]).depth);
    }
    // Inserts and removals after it behave as on any catalogue.
    for (int step = 0; step < 2000; ++step) {
        const std::size_t at = rng() % model.size();
        if (step % 2) {
            c.erase(at);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            c.insert_after(c.handle_at(at), rec("b" + std::to_string(step), 1));
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(at + 1), "b" + std::to_string(step));
        }
    }
    EXPECT_EQ(names(c), model);
    // Erased records left free slots: nothing moves, handles stay good.
    const Catalogue::handle first = c.handle_at(0);
    c.compact();
    EXPECT_EQ(c.handle_at(0), first);
    EXPECT_EQ(names(c), model);

    Catalogue d;
    for (int i = 0; i < 100; ++i) d.insert(0, rec(std::to_string(i), 1));
    const Catalogue::handle waiting = d.make_detached(rec("detached", 1));
    const Catalogue::handle last = d.handle_at(0);
    d.compact();
    EXPECT_EQ(d.handle_at(0), last) << "a detached record keeps everything in place";
    d.link_back(waiting);
    d.compact();
    EXPECT_EQ(d.at(100).name, "detached");
    EXPECT_EQ(d.at(0).name, "99");
    EXPECT_EQ(d.handle_at(1), d.handle_at(0) + 1);
}

TEST(Catalogue, ForEachHonoursRangeAndEarlyStop) {
    Catalogue c;
    for (int i = 0; i < 100; ++i) c.push_back(rec(std::to_string(i), 1));
    std::vector<std::size_t> seen;
    c.for_each(10, 20, [&](std::size_t i, const CCatalogueRecord& r) {
        EXPECT_EQ(r.name, std::to_string(i));
        seen.push_back(i);
        return i < 14;
    });
    EXPECT_EQ(seen, (std::vector<std::size_t>{10, 11, 12, 13, 14}));
}

// A FAT-style listing: each folder's entries inserted after the one inserted last.
//   0 drive(0)  1 A(1)  2 a1(2)  3 B(2)  4 b1(3)  5 a2(2)  6 C(1)
TEST(Catalogue, KeepsPreOrderAndFindsParentsAndSubtrees) {
    CatalogueState s;
    s.current_drive_code = 4;
    s.begin_catalogue();
    auto add_after = [&](std::size_t r, const char* name, int depth) {
        s.start_working_record();
        s.working_record.name = name;
        s.working_record.depth = depth;
        s.insert_working_after(r);
    };
    add_after(0, "A", 1);
    add_after(1, "a1", 2);
    add_after(2, "B", 2);
    add_after(3, "b1", 3);
    add_after(4, "a2", 2);  // after B's complete subtree
    add_after(5, "C", 1);
    EXPECT_EQ(names(*s.catalogue), (std::vector<std::string>{"drive", "A", "a1", "B", "b1", "a2", "C"}));
    EXPECT_EQ(s.record_count, 6);

    const Catalogue& c = *s.catalogue;
    EXPECT_EQ(c.parent_index(4), 3u);
    EXPECT_EQ(c.parent_index(5), 1u);
    EXPECT_EQ(c.parent_index(6), 0u);
    EXPECT_FALSE(c.parent_index(0).has_value());
    EXPECT_EQ(c.subtree_end(1), 6u);
    EXPECT_EQ(c.subtree_end(3), 5u);
    EXPECT_EQ(c.subtree_end(6), 7u);

    // Removing the emptied folder B's subtree leaves a valid depth sequence.
    s.remove_record(4);
    s.remove_record(3);
    EXPECT_EQ(names(c), (std::vector<std::string>{"drive", "A", "a1", "a2", "C"}));
    for (std::size_t i = 1; i < c.size(); ++i) EXPECT_LE(c.at(i).depth, c.at(i - 1).depth + 1);

    // NTFS style: always after the parent, so the entry placed last stands first.
    add_after(1, "n1", 2);
    add_after(1, "n2", 2);
    EXPECT_EQ(c.at(2).name, "n2");
    EXPECT_EQ(c.at(3).name, "n1");
}

TEST(Catalogue, BeginCatalogueFillsTemplateAndRoot) {
    CatalogueState s;
    s.current_drive_code = 5;
    s.restore_copy_list.push_back({});
    s.saved_copy_list.push_back({});
    s.catalogue->push_back(rec("old", 1));
    s.record_count = 9;
    s.begin_catalogue();
    EXPECT_TRUE(s.restore_copy_list.empty());
    EXPECT_TRUE(s.saved_copy_list.empty());
    ASSERT_EQ(s.catalogue->size(), 1u);
    EXPECT_EQ(s.record_count, 0);
    const CCatalogueRecord& t = s.record_template;
    EXPECT_EQ(t.size, 42u);
    EXPECT_EQ(t.kind, 42);
    EXPECT_EQ(t.parent_sector, 42u);
    EXPECT_EQ(t.parent_cluster, 42u);
    EXPECT_EQ(t.record_sector, 123456789u);
    EXPECT_EQ(t.data_resident, 1);
    EXPECT_EQ(t.drive_index, 3);
    EXPECT_TRUE(t.name.empty());
    const CCatalogueRecord root = s.read_record(0);
    EXPECT_EQ(root.name, "drive");
    EXPECT_EQ(root.depth, 0);
    EXPECT_EQ(root.kind, 42);
}

TEST(Catalogue, OutOfMemoryKeepsRecordsInsertedBefore) {
    CatalogueState s;
    s.current_drive_code = 2;
    s.begin_catalogue();
    s.catalogue->set_record_limit(4);
    int code = 0;
    for (int i = 0; i < 10 && code == 0; ++i) {
        s.start_working_record();
        s.working_record.name = "f" + std::to_string(i);
        s.working_record.depth = 1;
        code = on_out_of_memory(104, [&] { s.insert_working_after(static_cast<std::size_t>(i)); });
    }
    EXPECT_EQ(code, 104);
    EXPECT_EQ(names(*s.catalogue), (std::vector<std::string>{"drive", "f0", "f1", "f2"}));
    EXPECT_EQ(s.record_count, 3);
    EXPECT_EQ(on_out_of_memory(207, [&] { s.append_working(); }), 207);
    EXPECT_EQ(s.catalogue->size(), 4u);
}

}  // namespace
}  // namespace kestrova
