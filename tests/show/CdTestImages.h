#pragma once

#include "CdImages.h"

#include <basscd.h>

namespace cdtest {

// The drives of this binary: 0 the two sine tracks with CD-Text, 1 three plain tracks, 2 no disc,
// 3 an audio and a data track.
enum : int { kSine = 0, kPlain = 1, kEmpty = 2, kData = 3, kDriveCount = 4 };

const testsupport::CdImages& Images();

} // namespace cdtest
