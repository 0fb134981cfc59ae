#pragma once
// The volume's cluster bitmap ($Bitmap, MFT record 6): the record is kept so that
// its $DATA runlist can map bitmap clusters to volume clusters (vcn_to_lcn), with a
// buffer for one bitmap cluster beside it.
#include "ntfs/mft_reader.hpp"

namespace kestrova {

// Obtains the record buffer (65,536 bytes) and the cluster buffer (65,536 bytes, or
// one cluster when clusters are larger), reads record 6 and locates its non-resident
// $DATA runlist. 1 prepared (also when record 6 cannot be read or has no such
// runlist: then there is no runlist), 0 when a buffer cannot be obtained, the cluster
// size exceeds the NTFS maximum of 2 MiB or the record's fixups are rejected (the
// buffers are then freed). The result is also kept in mft.bitmap_prepared.
int prepare_cluster_bitmap(ntfs_volume nv, const CDriveRecord& drive);

// Frees both bitmap buffers, forgets the runlist and clears bitmap_prepared.
void release_cluster_bitmap(MftState& mft);

}  // namespace kestrova
