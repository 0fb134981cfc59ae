#pragma once
// Our own pictures for the tree and the list, drawn in code so that they stay sharp at
// any screen scale. Indexes are those the engine uses for tree and list images.
#include <QIcon>

namespace kestrova::ui {

// Tree images: 0 open folder, 3 folder, 4/5 deleted folder, 6/7 lost or second-scan
// folder, 9 floppy, 10 fixed disk, 11 removable, 12 CD-ROM, 13 message. Other indexes
// give an empty icon.
QIcon tree_image(int index);
// List images by record kind: 2 deleted file, 3 folder, 4 deleted folder, 6 lost
// folder, 8 file in use; others (kind 9 among them) have no picture.
QIcon list_image(int kind);
// The program's own icon.
QIcon app_icon();

}  // namespace kestrova::ui
