#pragma once
// CUdxDoc: the one document object. It owns the scan state: the catalogue and its
// side arrays, the drive being scanned and its volume handle; later the option
// flags, the scan-control flags and the FAT and MFT state.
#include "catalogue/catalogue_state.hpp"
#include "volume/volume_state.hpp"

namespace kestrova {

class CUdxDoc : public VolumeState, public CatalogueState {
public:
    explicit CUdxDoc(AppContext& context) : VolumeState(context) {}
    CUdxDoc(const CUdxDoc&) = delete;
    CUdxDoc& operator=(const CUdxDoc&) = delete;
};

}  // namespace kestrova
