// The fuzz targets' one door into the library's internals (src/): a few
// targets drive pieces that the public header does not offer, the plain
// block decoder (and where it finds a stream's end), the stream compressor
// on several threads, the levels' streaming entry, the code builder and the
// block encoder, to compare them with their references. Every include of
// src/ from fuzz/ goes through here, so that what the targets depend on
// beyond vudo.h is listed in one place (tests/check_include_wall.sh holds
// the rest of fuzz/ to that).
#pragma once

#include "compress/bit_writer.h"
#include "compress/block_writer.h"
#include "compress/compressor.h"
#include "compress/huffman_builder.h"
#include "compress/levels/level_compressor.h"
#include "expand/corrupt_stream.h"
#include "expand/decompressor.h"
#include "platform/streams.h"
