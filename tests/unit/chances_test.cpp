// The size text of a listed file and the recovery chance of a deleted FAT file: the
// texts, which rule wins, and the kinds and file systems that get no text.
#include "recovery/chances.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Builds a record with only kind, size, data flags and compressed size set; every other field
// keeps its default, so each case differs from the others only in what it passes here.
CCatalogueRecord record(std::int32_t kind, std::uint64_t size, std::uint8_t data_flags = 0,
                        std::uint64_t compressed_size = 0) {
    CCatalogueRecord r;
    r.kind = kind;
    r.size = size;
    r.data_flags = data_flags;
    r.compressed_size = compressed_size;
    return r;
}

// The name is returned by the naming lambda of the suite below, so it becomes the test's parameter
// name and must be a distinct identifier made of letters, digits and underscores.
struct size_case {
    const char* name;
    CCatalogueRecord record;
    const char* text;
};

class ChanceSizeText : public testing::TestWithParam<size_case> {};

// The table decides the text. Folder kinds, the in-use folder kind, the other NTFS kind and kind 0
// all give an empty text. Only bit 1 of the data flags adds a suffix, so the encrypted-only value
// 2 and the sparse-only value 4 stay plain. At size 4096 the suffix carries no number; at 4097 it
// carries the compressed size.
TEST_P(ChanceSizeText, DecimalSizeWithTheCompressedSuffix) {
    EXPECT_EQ(recovery::size_text(GetParam().record), GetParam().text);
}

// The empty first argument leaves the suite without a prefix; the lambda supplies each case's
// name.
INSTANTIATE_TEST_SUITE_P(
    , ChanceSizeText,
    testing::Values(
        size_case{"Empty", record(kind_deleted_file, 0), "0"},
        size_case{"Beyond32Bits", record(kind_deleted_file, 5'000'000'000ull), "5000000000"},
        size_case{"FileInUseToo", record(kind_ntfs_file_in_use, 77), "77"},
        size_case{"CompressedAt4096HasNoNumber", record(kind_deleted_file, 4096, 1, 1234), "4096  compressed"},
        size_case{"CompressedAt4097ShowsTheCompressedSize", record(kind_deleted_file, 4097, 1, 1234),
                  "4097  compressed:1234"},
        size_case{"CompressedSizeBeyond32Bits", record(kind_ntfs_file_in_use, 9'000'000'000ull, 1, 4'300'000'000ull),
                  "9000000000  compressed:4300000000"},
        size_case{"CompressedBitAmongOthers", record(kind_deleted_file, 8192, 1 | 2 | 4, 512), "8192  compressed:512"},
        size_case{"EncryptedOnlyIsPlain", record(kind_deleted_file, 8192, 2, 512), "8192"},
        size_case{"SparseOnlyIsPlain", record(kind_deleted_file, 8192, 4, 512), "8192"},
        size_case{"FolderInUse", record(kind_folder_in_use, 10), ""},
        size_case{"DeletedFolder", record(kind_deleted_folder, 10), ""},
        size_case{"NtfsDirectoryWithoutFlag", record(kind_ntfs_dir_without_flag, 10), ""},
        size_case{"NtfsOther", record(kind_ntfs_other, 10, 1, 5), ""}, size_case{"KindZero", record(0, 10), ""}),
    [](const testing::TestParamInfo<size_case>& info) { return std::string(info.param.name); });

// fs_name goes into the drive record, while start_in_use and whole_copy are copied onto a record
// built by record() with kind and size.
struct fat_case {
    const char* name;
    const char* fs_name;
    std::int32_t kind;
    std::uint64_t size;
    std::uint8_t start_in_use;
    std::int32_t whole_copy;
    const char* text;
};

class ChanceFat : public testing::TestWithParam<fat_case> {};

TEST_P(ChanceFat, RulesInOrder) {
    const fat_case& c = GetParam();
    CCatalogueRecord r = record(c.kind, c.size);
    r.start_in_use = c.start_in_use;
    r.whole_copy = c.whole_copy;
    // Only the file-system name is set on the drive, so that name is the only drive field these
    // cases can vary.
    CDriveRecord drive;
    drive.fs_name = c.fs_name;
    EXPECT_EQ(recovery::fat_chance_text(r, drive), c.text);
}

// Shared by the two zero-size cases so both compare against exactly the same text.
constexpr const char* empty_text = "only empty file recoverable (because size is 0)";

// Read as rules in order: a non-zero whole_copy, even -7, gives "perfect" ahead of a zero size; a
// zero size gives the empty-file text ahead of a start run in use; a start run in use gives
// "fair"; otherwise "good". Only the names FAT12, FAT16 and FAT32 get any text, and only the
// deleted-file kind does, even when whole_copy is set.
INSTANTIATE_TEST_SUITE_P(
    , ChanceFat,
    testing::Values(fat_case{"Fat12Free", "FAT12", kind_deleted_file, 100, 0, 0, "good"},
                    fat_case{"Fat16Free", "FAT16", kind_deleted_file, 100, 0, 0, "good"},
                    fat_case{"Fat32Free", "FAT32", kind_deleted_file, 100, 0, 0, "good"},
                    fat_case{"StartRunInUse", "FAT16", kind_deleted_file, 100, 1, 0, "fair"},
                    fat_case{"EmptyFile", "FAT32", kind_deleted_file, 0, 0, 0, empty_text},
                    fat_case{"EmptyFileBeatsRunInUse", "FAT12", kind_deleted_file, 0, 1, 0, empty_text},
                    fat_case{"WholeCopyBeatsRunInUse", "FAT16", kind_deleted_file, 100, 1, 1, "perfect"},
                    fat_case{"WholeCopyBeatsTheEmptyFile", "FAT32", kind_deleted_file, 0, 0, 1, "perfect"},
                    fat_case{"AnyNonZeroWholeCopy", "FAT32", kind_deleted_file, 5, 1, -7, "perfect"},
                    fat_case{"NtfsVolume", "NTFS", kind_deleted_file, 100, 0, 0, ""},
                    fat_case{"UnnamedFatVariant", "FAT", kind_deleted_file, 100, 0, 0, ""},
                    fat_case{"NoFileSystem", "", kind_deleted_file, 100, 0, 1, ""},
                    fat_case{"DeletedFolder", "FAT16", kind_deleted_folder, 100, 0, 1, ""},
                    fat_case{"FolderInUse", "FAT32", kind_folder_in_use, 0, 0, 0, ""},
                    fat_case{"FileInUseKind", "FAT16", kind_ntfs_file_in_use, 100, 0, 0, ""}),
    [](const testing::TestParamInfo<fat_case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrova
