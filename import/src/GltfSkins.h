// glTF 2.0 skins without inverse bind matrices, made whole before the library reads them.
//
// glTF says a skin without "inverseBindMatrices" has identity matrices; Open Asset Import
// Library 5.2.5 instead dereferences the missing accessor and crashes. The file's JSON gets an
// accessor of identity matrices (in a buffer of its own, written as a data URI) for each such
// skin; the rest of the file, and a binary file's BIN chunk, stay as they are.
//
// Use:
//     std::vector<uint8_t> fixed;
//     if (FillInverseBindMatrices(bytes.data(), bytes.size(), &fixed)) ...read `fixed` instead
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace MoxImport {

// True with the whole file in *out when a skin of the glTF text or GLB lacked its matrices;
// false when nothing needed filling in or the file is not one to change (damaged JSON, an
// unknown container): the library then reads it as it is and reports what is wrong.
bool FillInverseBindMatrices(const uint8_t* data, size_t size, std::vector<uint8_t>* out);

}  // namespace MoxImport
