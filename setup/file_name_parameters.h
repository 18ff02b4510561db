#pragma once
// The installer's own file name carries an option and a source tag:
// product word, "_"-separated option pieces, one numeric piece, source
// pieces, extension. "quillmoor_web_setup_1031_ads_spring.exe" gives option
// "web_setup" and source "ads_spring".

#include <string>
#include <string_view>

// Whether the piece is made of decimal digits only ("1031", "007"); "-2",
// "1e3", "1.5", "1,5", "0x1f", "inf" and "nan" are not numbers.
bool IsNumericToken(std::string_view piece);

struct FileNameParameters {
  bool found = false;  // a numeric piece was seen; option and source apply
  std::string option;
  std::string source;
};

// Parses a file path: the name without folder and extension, lower-cased,
// split at "_" (empty pieces dropped); the first piece is ignored, pieces
// before the first numeric piece form the option and those after it the
// source (numeric pieces are dropped). Without a numeric piece, or with fewer
// than two pieces, nothing is found.
FileNameParameters ParseFileName(std::string_view path);

// Updates option and source from the path; both stay as they were when the
// name holds no numeric piece.
void ParseFileNameParameters(std::string_view path, std::string* option, std::string* source);
