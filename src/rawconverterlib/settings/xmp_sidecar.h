// The XMP sidecar of an image: its adjustments, crop, rotation and rating in
// "photo.xmp" beside "photo.cr2". The parsed document is kept between a read
// and the writes that follow, so properties of other programs survive a
// rewrite. A document belongs to the one image whose sidecar it was read
// for; a write goes to that image's sidecar only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_identity.h"
#include "rawconverterlib/colour/adjustments.h"

namespace halvex {

class ColorProcessor;

// The program's own namespace (prefix "qvx").
extern const char* const kSidecarNamespace;
// XMP Basic, whose "Rating" holds the star rating.
extern const char* const kXmpBasicNamespace;

// Starts the XMP toolkit and registers both namespaces. Any thread, any
// number of times; throws std::runtime_error when the toolkit refuses.
void RegisterSidecarNamespaces();

// The image's path with its extension replaced by "xmp" (an existing "XMP"
// or other spelling of it kept), as the names module answers it.
std::filesystem::path SidecarPathFor(const std::filesystem::path& image);

// Where an unreadable sidecar is kept once a new one is written:
// "photo.xmp.bad", or when that is taken "photo.xmp.bad-2", "-3", ...
std::filesystem::path KeptAsidePathFor(const std::filesystem::path& sidecar, int number = 1);

// The photograph a sidecar was written for, as the sidecar records it in
// the program's own properties: what a DNG converted from the camera's file
// keeps as well (the camera, the capture time with its sub-seconds, the
// raw data's size), and what tells two frames of one second apart in files
// of the same kind (how the raw data are stored, and a hash of their first
// bytes as stored, which a metadata tool leaves as they were). A renamer
// that moves raw files without their sidecars leaves a sidecar beside
// another photograph: its record tells. Empty texts: not known.
struct SidecarPhotograph {
  std::string camera;  // make and model
  std::string time;    // "2024:05:01 10:00:00.25": the camera's own time, sub-seconds where it gives them
  std::string coding;  // how the raw data are stored (the loader's name)
  std::string data;    // the stored raw data's hash, 16 hexadecimal digits
  std::string size;    // the raw data's width and height, "4032x3024"
  bool Known() const { return !camera.empty() || !time.empty() || !coding.empty() || !data.empty() || !size.empty(); }
  // "Canon PowerShot G2, taken 2004:03:05 10:11:12" for a message: each
  // value shortened to a line's length, and its characters that would break
  // the line or turn the words around it (controls, separators, direction
  // marks such as U+202E) as blanks.
  std::string Description() const;
  bool operator==(const SidecarPhotograph&) const = default;
};

// The longest value a record holds: a camera's name, a time, a loader's
// name. A sidecar whose record holds a longer one was not written by the
// program as it is: it is read as a sidecar that cannot be read (reported,
// and kept aside whole by the first write).
inline constexpr size_t kMaxRecordedValueBytes = 256;

// Whether a sidecar that records `recorded` was written for the photograph
// `picture` of the picture under the name `image`: the engine's rule
// (IsSamePhotograph, beside the photograph's fingerprint), which reads what
// the record names as the files under the picture's name hold it now. The
// sidecar code holds every record it meets against the picture through it.
using PhotographRule = std::function<bool(const SidecarPhotograph& recorded, const SidecarPhotograph& picture,
                                          const std::filesystem::path& image)>;

// What the sidecar at the path records (nothing known when it records
// nothing, or is no sidecar that can be read).
SidecarPhotograph RecordedPhotograph(const std::filesystem::path& sidecar);

// Where a sidecar written for another photograph is kept before the
// picture's own takes its name: "photo.xmp.other-photograph", or when that
// is taken "photo.xmp.other-photograph-2", "-3", ...
inline constexpr const char* kOtherPhotographMark = "other-photograph";
std::filesystem::path OtherPhotographPathFor(const std::filesystem::path& sidecar, int number = 1);

// What a sidecar may hold to be read: the XMP toolkit's walk is recursive
// (deep nesting runs it out of stack) and it takes time that grows with the
// square of the properties, so the text is measured before it sees it. Any
// sidecar within these parses in well under a second.
inline constexpr std::uintmax_t kMaxSidecarBytes = 4u << 20;
inline constexpr int kMaxSidecarNesting = 64;
inline constexpr int64_t kMaxSidecarMarkup = 4000;  // elements and attributes

// The markup of an XML text, counted without parsing on its characters as
// the XMP toolkit decodes them: UTF-8, UTF-16 or UTF-32 of either byte
// order, with or without a byte-order mark, so that every encoding is held
// to the same limits. The deepest nesting of elements, the elements and the
// attributes (namespace declarations among them).
struct SidecarMarkup {
  int deepest = 0;
  int64_t elements = 0;
  int64_t attributes = 0;
};
SidecarMarkup MeasureMarkup(const std::string& text);
// True when the text nests elements deeper than the limit.
bool NestingDeeperThan(const std::string& text, int limit);
// True when the text is within the nesting and markup limits above.
bool SidecarMarkupWithinLimits(const std::string& text);

// Texts of the two warnings; the write warning's second line says why, with
// the path ("No space left on device: /photos/a.xmp").
extern const char* const kSidecarReadWarning;
extern const char* const kSidecarWriteWarning;
// The first line of the message that names the pictures whose adjustments
// could not be saved, one a line.
extern const char* const kUnsavedAdjustmentsMessage;
// The message of a read that found a sidecar written for another
// photograph, which the picture's first write keeps aside as `kept`, and of
// a write that found one under the picture's sidecar name and kept it
// aside: the first line says what became of it, the next what it records
// and where it is.
std::string OtherPhotographReason(const SidecarPhotograph& recorded, const std::filesystem::path& sidecar,
                                  const std::filesystem::path& kept);
std::string OtherPhotographKeptMessage(const SidecarPhotograph& recorded, const std::filesystem::path& sidecar,
                                       const std::filesystem::path& kept);
// Whether the text is either of those messages.
bool IsOtherPhotographMessage(const std::string& text);
// The name a sidecar of another photograph at that path would be kept
// under now: the first OtherPhotographPathFor name that is free.
std::filesystem::path FreeOtherPhotographPathFor(const std::filesystem::path& sidecar);

// What the file under a sidecar's name is: its identity, size and time of
// change, so that a write sees another program's change since the program
// last read or wrote it.
struct SidecarFileState {
  bool exists = false;
  uint64_t device = 0, inode = 0;
  int64_t size = 0;
  int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
  bool operator==(const SidecarFileState&) const = default;
};
// The state of the file at the path now (exists false when there is none).
SidecarFileState SidecarFileStateOf(const std::filesystem::path& path);

// The parsed sidecar of one image.
class SidecarDocument {
 public:
  // A new, empty object for the image.
  explicit SidecarDocument(std::filesystem::path image);
  ~SidecarDocument();
  SidecarDocument(const SidecarDocument&) = delete;
  SidecarDocument& operator=(const SidecarDocument&) = delete;

  // Replaces the object by the parsed bytes; false (object unchanged) when
  // they are not XMP, with the toolkit's error code in ParseError(), when
  // their record of a photograph holds a value past kMaxRecordedValueBytes
  // (ParseError() above 0), or when they record another photograph than
  // m_photograph (ParseError() 0, what they record in *other).
  bool Parse(const char* data, size_t size, SidecarPhotograph* other = nullptr);
  // Replaces the object by a new, empty one.
  void Clear();
  int ParseError() const { return m_parseError; }
  // The toolkit's handle (exempi XmpPtr).
  void* Handle() const { return m_xmp; }
  const std::filesystem::path& Image() const { return m_image; }
  // The image under its new name (another program renamed or moved it).
  void SetImage(std::filesystem::path image) { m_image = std::move(image); }
  // The image's file as it was loaded (unknown when it was not read from a
  // file): the sidecar is written only while its name holds that file.
  platform::FileIdentity m_imageIdentity;
  std::filesystem::path Path() const { return SidecarPathFor(m_image); }
  // The file under the sidecar's name is no longer the one the object was
  // last read from or written to: another program wrote, replaced or
  // removed it.
  bool ChangedOnDisk() const { return SidecarFileStateOf(Path()) != m_fileState; }
  // The write warning has been shown for this image's load.
  bool m_bWriteWarningShown = false;
  // The file as the last read or write left it.
  SidecarFileState m_fileState;
  // That file was not read into the object (it could not be read or parsed,
  // or it is no file): a write looks at what it falls on again.
  bool m_bFileNotRead = false;
  // The star rating as the program and the file last agreed on it: read at
  // the load, written, or taken from the file where another program set it.
  int32_t m_rating = 0;
  // The photograph the image holds (nothing known: not checked): recorded
  // by each write, and a file that records another is never taken into the
  // document nor written over.
  SidecarPhotograph m_photograph;
  // How a record is held against m_photograph; without one, only a record
  // of the very same values is the picture's.
  PhotographRule m_samePhotograph;
  // Whether the record is the picture's: one that records nothing (another
  // program's, or an older one), or a picture whose photograph is not known,
  // takes it by its name.
  bool IsPicturesRecord(const SidecarPhotograph& recorded) const;
  // The image's file that m_photograph was read from: once another program
  // writes the image anew (a metadata tool), what it holds is read again.
  platform::FileIdentity m_photographIdentity;
  // The file under the sidecar's name records another photograph, as the
  // read said, naming where a write keeps it: a write that keeps it there
  // does not say it again.
  bool m_bOtherPhotographSaid = false;
  std::filesystem::path m_otherPhotographSaidKeptAs;
  // The picture's own sidecar, which a write kept aside for another
  // photograph of the picture's name and the read took: the next write
  // makes it and the file under the name change places.
  std::filesystem::path m_ownKeptAside;
  // A write kept a sidecar of another photograph aside there (the caller
  // says it, and clears this), and what it recorded.
  std::filesystem::path m_otherPhotographKept;
  SidecarPhotograph m_otherPhotograph;

 private:
  std::filesystem::path m_image;
  void* m_xmp;
  int m_parseError = 0;
};

// Values of the engine that the sidecar carries beside the colour processor's.
struct SidecarFields {
  // The engine rows of the adjustments' list, by their settings' member.
#define HALVEX_SIDECAR_FIELD(Name, member, key, minimum, maximum, initial, ...) float member = initial;
  HALVEX_ENGINE_ADJUSTMENTS(HALVEX_SIDECAR_FIELD)
#undef HALVEX_SIDECAR_FIELD
  int32_t rating = 0;
  bool cropSelection = false;
  float cropCenterX = 0.0f, cropCenterY = 0.0f, cropWidth = 0.0f, cropHeight = 0.0f;
  float angle = 0.0f;
};

// Which of the optional values a read found.
struct SidecarFound {
#define HALVEX_SIDECAR_FOUND(Name, member, ...) bool member = false;
  HALVEX_ENGINE_ADJUSTMENTS(HALVEX_SIDECAR_FOUND)
#undef HALVEX_SIDECAR_FOUND
  bool selection = false;
  bool cropCenter = false;
  bool cropSize = false;
  bool angle = false;
  // The program's own white balance: a temperature, and the tint.
  bool temperature = false;
  bool tint = false;
};

enum class SidecarReadResult {
  kNoFile,           // no sidecar: defaults and the as-shot white balance apply
  kRead,             // the file's bytes were read (parsed, or warned about)
  kUnreadable,       // a file exists but is empty (a byte-order mark alone too) or cannot be opened
  kOtherPhotograph,  // it records another photograph: nothing of it is taken, as kNoFile
};

// Reads the image's sidecar into the processor (named values, grayscale,
// temperature, tone curve and bands in place) and the fields; absent values
// keep what the caller put there, except the rating, which is 0 when absent,
// and the engine rows read as their initial (the aberration values). *held becomes a document of this image
// in every case. Sets *parseFailed when the file was not XMP. A file that is
// there and cannot be used (not read, too large, not XMP) gives *why as the
// reason with the file's name ("Permission denied: /photos/a.xmp"); empty
// otherwise (none, an empty one, one read, a name that is no file). The text
// is read alike in UTF-8, UTF-16 and UTF-32 of either byte order, with or
// without a byte-order mark: the same characters give the same values, the
// same warning and reason, or the same silence; a control character
// (U+0000 among them) is read as a space. A file that records another
// photograph than `photograph`, by the rule given, is not read
// (kOtherPhotograph, with *why saying so): the document is empty, and a
// write keeps that file aside.
SidecarReadResult ReadSidecarFile(const std::filesystem::path& image, ColorProcessor& processor, SidecarFields& fields,
                                  SidecarFound& found, std::shared_ptr<SidecarDocument>& held, bool* parseFailed,
                                  std::string* why = nullptr, const SidecarPhotograph& photograph = {},
                                  const PhotographRule& rule = {});

// Reads the file under the document's sidecar name into it again when
// another program changed, replaced or removed it since the document was
// read or written: its properties are taken (a file removed meanwhile leaves
// an empty document; one that cannot be read leaves the document as it was).
void ReadSidecarAgainIfChanged(SidecarDocument& document);

// Puts the values into the document and writes it under its image's sidecar
// name through a temporary file; false with *error set ("reason: path") when
// nothing was written (the old sidecar is then unchanged). A sidecar name
// that is a symbolic link (one file several pictures share) is written where
// the link leads, through a temporary file beside that file, and stays a
// link; a name or a link that leads nowhere a sidecar can be written (round
// in a loop, to a folder, a named pipe, a device or a file not named as a
// sidecar) is told, with the sidecar that leads there, and left as it is.
// The file the write falls on is looked at then, on that file: one that
// another program changed since the document was read or written is read
// again, its properties kept and the program's own values written over them
// (a file removed meanwhile leaves an empty document), and only one that
// cannot be read itself is renamed, beside itself, to the first free
// kept-aside name. One that records another photograph than the
// document's is never read into it nor written over: it is renamed beside
// itself to the first free OtherPhotographPathFor name
// (document.m_otherPhotographKept), and the document's own values are
// written. One changed while the new one is written is looked at
// again. The document's photograph, where it is known, is recorded. The rating is the one another program set in the file where
// fields.rating is still document.m_rating (none was given here since):
// document.m_rating then holds it. A list or structure where the program
// keeps one of its values is replaced by it. `pictureStillThere`, when
// given, is asked once the new text is on the disk, just before it takes
// the sidecar's name: false calls the write off (false, *calledOff set).
bool WriteSidecarFile(SidecarDocument& document, const ColorProcessor& processor, const SidecarFields& fields,
                      std::string* error, const std::function<bool()>& pictureStillThere = {},
                      bool* calledOff = nullptr);

// The pictures whose last sidecar write failed, so that their latest
// adjustments are not stored, in the order they failed; a later write that
// succeeds takes a picture off.
void NoteUnsavedAdjustments(const std::filesystem::path& image, bool unsaved);
std::vector<std::filesystem::path> PicturesWithUnsavedAdjustments();
// kUnsavedAdjustmentsMessage with the pictures' paths; empty for none.
std::string UnsavedAdjustmentsMessage();
// Said once when a picture is found neither under its name nor where it was
// moved to: its adjustments are no longer saved. It says what was seen:
// nothing under its name (another program moved or deleted it), or a file
// under its name that holds another photograph (`nameTaken`).
std::string PictureGoneMessage(const std::filesystem::path& picture, bool nameTaken);
// Whether the text is such a message, of any picture.
bool IsPictureGoneMessage(const std::string& text);

}  // namespace halvex
