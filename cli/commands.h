// The commands of the command-line host, one file each.
#pragma once

#include "common.h"

namespace cli {

extern const Command kVersion;
extern const Command kProbe;
extern const Command kInfo;
extern const Command kChapters;
extern const Command kAttachments;
extern const Command kPlay;
extern const Command kSubFrame;
extern const Command kSubs;
extern const Command kGrab;
extern const Command kFramemd5;
extern const Command kCombine;

}  // namespace cli
