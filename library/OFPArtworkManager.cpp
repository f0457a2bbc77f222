// The cover-art cache: records, index files, stored images, thumbnails and the
// attach operations that give library items their image files.
#include "library/OFPArtworkManager.h"

#include "app/CAppSettings.h"
#include "app/XmlText.h"
#include "engine/CTrackList.h"
#include "engine/TrackXmlText.h"
#include "library/LibraryIndexes.h"
#include "library/LibraryTextFile.h"
#include "library/OFPPlaylistCollection.h"

#include <juce_cryptography/juce_cryptography.h>
#include <juce_gui_basics/juce_gui_basics.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wall"
 #pragma GCC diagnostic ignored "-Wextra"
 #pragma GCC diagnostic ignored "-Wconversion"
 #pragma GCC diagnostic ignored "-Wsign-conversion"
 #pragma GCC diagnostic ignored "-Wshadow"
 #pragma GCC diagnostic ignored "-Wunused-function"
 #pragma GCC diagnostic ignored "-Wmissing-field-initializers"
 #pragma GCC diagnostic ignored "-Wdouble-promotion"
 #pragma GCC diagnostic ignored "-Wcast-align"
 #pragma GCC diagnostic ignored "-Wuseless-cast"
 #pragma GCC diagnostic ignored "-Wold-style-cast"
 #pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>
#if defined(__GNUC__)
 #pragma GCC diagnostic pop
#endif

#include <turbojpeg.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The width in pixels that thumbnails are scaled to; the height follows the picture's proportions.
// A scaled JPEG only comes near it, see makeThumbnailFile.
constexpr int thumbnailWidth = 320;

// Whole seconds since 1970, the unit m_lastAccessed is kept and written in.
juce::int64 nowSeconds() { return juce::Time::currentTimeMillis() / 1000; }

// What File::existsAsFile answers (something there that its folder test, the
// mode's folder bit, does not call a folder), from one status call instead of two.
bool existsAsFile (const juce::String& path)
{
    struct stat info {};
    // Empty and relative paths are turned away first, so stat never resolves a name against the
    // working directory.
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && ::stat (path.toRawUTF8(), &info) == 0 && (info.st_mode & S_IFDIR) == 0;
}

// Writes a new file beside `destination` and renames it over it once every byte is
// written, so a reader meets the old file or the whole new one, and a failed write
// (a full disk) leaves no file. There is no sync: what is written here is a cache of
// a picture kept elsewhere, and a thumbnail that a crash cuts short is found by
// isWholeThumbnailFile and made again.
bool writeFileWhole (const void* data, size_t size, const juce::File& destination)
{
    // Without this an empty buffer would replace a good picture with an empty file.
    if (size == 0)
        return false;

    // A hidden name beside the target, of this process and a count of its writes;
    // O_EXCL refuses one left by an earlier process of the same number, and the
    // next count is tried.
    const auto target = destination.getFullPathName();
    const auto folder = destination.getParentDirectory().getFullPathName();
    static std::atomic<uint32_t> serial { 0 };
    juce::String temporary;
    int fd = -1;

    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt)
    {
        temporary = folder + "/." + destination.getFileName() + "." + juce::String (::getpid()) + "-"
                  + juce::String (serial++) + ".part";
        fd = ::open (temporary.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        // Any error but a taken name, such as a folder that is not there, would meet the next
        // attempt too, so it ends the search at once.
        if (fd < 0 && errno != EEXIST)
            return false;
    }

    if (fd < 0)
        return false;

    // A short write (a full disk) is reported here, and leaves no file behind.
    auto written = true;

    for (size_t done = 0; written && done < size;)
    {
        // write may take fewer bytes than it is given, so each round goes on from `done`: if 4096
        // of 10000 bytes were taken, the next round offers 5904. A call broken off by a signal is
        // simply repeated.
        const auto got = ::write (fd, static_cast<const char*> (data) + done, size - done);

        if (got < 0 && errno == EINTR)
            continue;

        written = got > 0;
        done += written ? (size_t) got : 0;
    }

    // close stands first in the expression so that the descriptor is released after a failed write
    // too; an error that shows only on closing also counts as a failed write.
    written = ::close (fd) == 0 && written;

    if (! written || ::rename (temporary.toRawUTF8(), target.toRawUTF8()) != 0)
    {
        ::unlink (temporary.toRawUTF8());
        return false;
    }

    return true;
}

// The thumbnails this run has found whole, each with the identity of the file it
// read (another file at the path, or a changed one, is read again).
struct WholeThumbnails
{
    // A new file renamed over the path shows as another inode, a file changed in place as another
    // size or time. All three must match for an earlier check to count.
    struct Stamp
    {
        ino_t inode;
        off_t size;
        juce::int64 modified;

        bool operator== (const Stamp& other) const { return inode == other.inode && size == other.size && modified == other.modified; }
    };

    // Held only while the map is searched or changed; the picture itself is read outside it, by
    // isWholeThumbnailFile.
    std::mutex lock;
    std::unordered_map<std::string, Stamp> files;

    static WholeThumbnails& get()
    {
        static WholeThumbnails instance;
        return instance;
    }

    void add (const std::string& path, Stamp stamp)
    {
        const std::lock_guard<std::mutex> sl (lock);
        // A path found whole before gets its new stamp in place of the old one, so the map keeps
        // one entry for a path.
        files[path] = stamp;
    }

    bool contains (const std::string& path, Stamp stamp)
    {
        const std::lock_guard<std::mutex> sl (lock);
        const auto found = files.find (path);
        return found != files.end() && found->second == stamp;
    }
};

// A JPEG from its start marker to its end marker, or a PNG from its signature to its
// closing chunk: what a thumbnail file cut short by a crash (empty, or ending in
// zeros) lacks.
bool holdsWholePicture (const juce::File& file)
{
    juce::FileInputStream in (file);
    const auto size = in.openedOk() ? in.getTotalLength() : 0;

    // The head takes 8 bytes and the tail 12, so in a file below 20 they would overlap. A file
    // that did not open counts as size 0 and ends here as well.
    if (size < 20)
        return false;

    unsigned char head[8] = {}, tail[12] = {};

    if (in.read (head, sizeof (head)) != (int) sizeof (head) || ! in.setPosition (size - (juce::int64) sizeof (tail))
        || in.read (tail, sizeof (tail)) != (int) sizeof (tail))
        return false;

    static constexpr unsigned char pngSignature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    static constexpr unsigned char pngEnd[] = { 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82 };

    // A file that starts as a PNG is judged by the PNG ending alone and never reaches the JPEG
    // test below.
    if (std::memcmp (head, pngSignature, sizeof (pngSignature)) == 0)
        return std::memcmp (tail, pngEnd, sizeof (pngEnd)) == 0;

    return head[0] == 0xff && head[1] == 0xd8 && tail[10] == 0xff && tail[11] == 0xd9;
}

// The ending is the one makeThumbnail and the attach operations add to a picture's path. A
// thumbnail path without it names a full picture that serves as its own thumbnail.
bool isDedicatedThumbnail (const juce::String& path) { return path.endsWith ("thumb"); }

bool writeImageFile (const juce::Image& image, const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return false;

    const juce::File file (path);

    if (! file.getParentDirectory().createDirectory())
        return false;

    // The picture is encoded in memory first, so writeFileWhole gets finished bytes and their
    // count, and a picture that neither format can encode leaves no file. JPEG is tried only when
    // PNG fails.
    juce::MemoryOutputStream bytes;
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;

    if (! png.writeImageToStream (image, bytes) && ! jpeg.writeImageToStream (image, bytes))
        return false;

    return writeFileWhole (bytes.getData(), bytes.getDataSize(), file);
}

juce::String md5Name (const std::vector<unsigned char>& data)
{
    // The name comes from the bytes alone: ten tracks that carry the same picture give one name
    // and so share one file.
    return juce::MD5 (data.data(), data.size()).toHexString();
}

bool looksLikeWebAddress (const juce::String& text)
{
    // JUCE's guess also accepts ftp addresses and some bare host names, which is why loadImage
    // checks the scheme again before it downloads.
    return juce::URL::isProbablyAWebsiteURL (text);
}

// A picture drawn once for the default images: a soft two-tone field with a disc.
juce::Image makeDefaultPicture (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (colour.brighter (0.4f), 0, 0, colour.darker (0.6f), (float) width, (float) height, false));
    g.fillAll();
    // The disc is half as wide as the shorter side and centred: in a 512 by 335 picture it is
    // 167.5 across, with its left edge at 172.25 and its top at 83.75.
    const auto size = (float) juce::jmin (width, height) * 0.5f;
    g.setColour (juce::Colours::white.withAlpha (0.35f));
    g.fillEllipse ((float) width * 0.5f - size * 0.5f, (float) height * 0.5f - size * 0.5f, size, size);
    return image;
}
} // namespace

//==============================================================================
OFPArtwork::OFPArtwork (int artworkType, const juce::String& folder)
    : m_folder (folder), m_artworkType (artworkType), m_lastAccessed (nowSeconds())
{
}

bool OFPArtwork::writeXml (juce::String& out)
{
    // False, with `out` left as it was, when the picture file is gone. saveArtworkIndex then skips
    // the record, which is how lost pictures drop out of the index.
    if (! existsAsFile (m_filepath))
        return false;

    juce::String text;
    text << "<OFPArtwork><m_uid>" << m_uid.toString() << "</m_uid>"
         << "<m_filepath>" << escapeXmlText (m_filepath) << "</m_filepath>"
         << "<m_thumbFilepath>" << escapeXmlText (m_thumbFilepath) << "</m_thumbFilepath>"
         << "<m_originalUrl>" << escapeXmlText (m_originalUrl) << "</m_originalUrl>"
         << "<m_trackTitle>" << escapeXmlText (m_trackTitle) << "</m_trackTitle>"
         << "<m_artist>" << escapeXmlText (m_artist) << "</m_artist>"
         << "<m_album>" << escapeXmlText (m_album) << "</m_album>"
         // Uuid text holds no specials, but whatever it holds must keep the file well-formed.
         << "<m_libraryItemUuid>" << escapeXmlText (m_libraryItemUuid) << "</m_libraryItemUuid>"
         << "<m_artworkType>" << m_artworkType << "</m_artworkType>"
         << "<m_lastAccessed>" << m_lastAccessed << "</m_lastAccessed>"
         << "<m_tidalId>" << escapeXmlText (m_tidalId) << "</m_tidalId></OFPArtwork>";
    out = text;
    return true;
}

// Reads back the elements writeXml writes, so a field added to one must be added to the other.
// Only m_uid and m_artist have to be there for the record to count; loadArtworkIndex drops a
// record that gets false here.
bool OFPArtwork::readXml (const juce::XmlElement& element)
{
    using namespace TrackXmlText;
    juce::String uid;
    const auto hasUid = readText (element, "m_uid", uid) != Field::missing;

    // An empty id leaves the record with the one it already has.
    if (uid.isNotEmpty())
        m_uid = juce::Uuid (uid);

    readText (element, "m_filepath", m_filepath);
    readText (element, "m_thumbFilepath", m_thumbFilepath);
    readText (element, "m_originalUrl", m_originalUrl);
    readText (element, "m_trackTitle", m_trackTitle);
    const auto hasArtist = readText (element, "m_artist", m_artist) != Field::missing;
    readText (element, "m_album", m_album);
    readText (element, "m_libraryItemUuid", m_libraryItemUuid);
    readInt (element, "m_artworkType", m_artworkType);

    // A record without an access time counts as used just now.
    if (readInt64 (element, "m_lastAccessed", m_lastAccessed) == Field::missing)
        m_lastAccessed = nowSeconds();

    readText (element, "m_tidalId", m_tidalId);
    return hasUid && hasArtist;
}

// Writes the picture to m_filepath and its reduced copy to m_thumbFilepath. m_image must be valid,
// since its width is a divisor below; setImage checks that before calling.
bool OFPArtwork::saveImage()
{
    if (! writeImageFile (m_image, m_filepath))
        return false;

    const auto width = m_image.getWidth();
    // A 1000 by 500 picture gives 160. A strip of 2000 by 3 gives 0.48, which is cut to 0 and then
    // raised to 1, because an image needs at least one row.
    const auto height = (int) ((float) m_image.getHeight() / (float) width * (float) thumbnailWidth);
    const auto thumbnail = m_image.rescaled (thumbnailWidth, juce::jmax (1, height), juce::Graphics::mediumResamplingQuality);
    return writeImageFile (thumbnail, m_thumbFilepath);
}

bool OFPArtwork::writeDataToFile (const std::vector<unsigned char>& data, const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && writeFileWhole (data.data(), data.size(), juce::File (path));
}

// Takes over a picture by writing it to the record's files. On success the record and the caller
// both let go of the pixels; on failure the caller's image is left as it was.
bool OFPArtwork::setImage (juce::Image& image)
{
    if (! image.isValid())
        return false;

    // A plain copy of a juce::Image shares its pixels, so createCopy gives the record pixels that
    // nobody else can draw on while they are saved.
    m_image = image.createCopy();

    if (! saveImage())
        return false;

    m_image = {};
    image = {};
    return true;
}

// Looks for the picture in three places, in this order: the file at m_filepath, a file named by
// the record's id in m_folder, and the original address. Whatever came of it goes to setImage,
// which refuses an image that could not be decoded, so the callers get false for that too.
bool OFPArtwork::loadImage()
{
    const auto source = juce::File::isAbsolutePath (m_filepath) && juce::File (m_filepath).exists()
                            ? juce::File (m_filepath)
                            : (juce::File::isAbsolutePath (m_folder) ? juce::File (m_folder).getChildFile (getUid()) : juce::File());

    juce::Image image;

    if (source.existsAsFile())
    {
        image = juce::ImageFileFormat::loadFrom (source);
    }
    else if (looksLikeWebAddress (m_originalUrl))
    {
        // Downloads run outside any lock; only the store below is serialised by the caller.
        const auto scheme = m_originalUrl.upToFirstOccurrenceOf (":", false, false).toLowerCase();

        // An ftp address gets past looksLikeWebAddress but is stopped here, as is a host name
        // without a scheme.
        if (scheme != "http" && scheme != "https")
            return false;

        // The calling thread waits for the download, so connecting is limited to two seconds and
        // the number of redirects to five.
        auto stream = juce::URL (m_originalUrl).createInputStream (
            juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress).withConnectionTimeoutMs (2000).withNumRedirectsToFollow (5));

        if (stream == nullptr)
            return false;

        image = juce::ImageFileFormat::loadFrom (*stream);
    }

    return setImage (image);
}

// Leaves m_thumbFilepath at the best file there is: for a picture "/art/x" that is "/art/xthumb"
// if it is whole or can be made, otherwise the path the record already had or the picture itself.
void OFPArtwork::makeThumbnail()
{
    const auto target = m_filepath + "thumb";

    if (isWholeThumbnailFile (target))
    {
        m_thumbFilepath = target;
        return;
    }

    // A thumbnail cut short is never handed out: it goes, and is made again from the picture.
    if (existsAsFile (target))
        juce::File (target).deleteFile();

    // The thumbnail file is gone or broken at this point. Pointing back at the picture keeps the
    // record usable and also meets the condition below under which a new thumbnail is made.
    if (m_thumbFilepath == target)
        m_thumbFilepath = m_filepath;

    // Only a record that uses the picture as its own thumbnail gets one made; a thumbnail kept at
    // some other path is left alone. If making it fails, the picture goes on serving.
    if (existsAsFile (m_filepath) && m_thumbFilepath == m_filepath && makeThumbnailFile (juce::File (m_filepath), juce::File (target)))
        m_thumbFilepath = target;
}

// Tells whether a path can be handed out as a thumbnail. The file's contents are read only for a
// dedicated thumbnail whose stamp is not known yet, so repeated calls cost one stat each.
bool isWholeThumbnailFile (const juce::String& path)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return false;

    struct stat info {};

    if (::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return false;

    // A full picture used as its own thumbnail only has to be a regular file; its contents are not
    // looked at.
    if (! isDedicatedThumbnail (path))
        return true;

    // The stamp is taken before the file is read. If another file replaces it in between, the old
    // stamp is what gets stored, and the next call finds a difference and reads again. The time is
    // in nanoseconds: 5 seconds and 7 nanoseconds give 5000000007.
    const WholeThumbnails::Stamp stamp { info.st_ino, info.st_size, (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec };
    const auto key = path.toStdString();

    if (WholeThumbnails::get().contains (key, stamp))
        return true;

    // A broken file is not remembered, so it is read again on each call until a whole one takes
    // its place.
    if (! holdsWholePicture (juce::File (path)))
        return false;

    WholeThumbnails::get().add (key, stamp);
    return true;
}

//==============================================================================
namespace
{
// Receives the PNG writer's output; `context` is the vector that collects it, and each call adds
// at the end.
void appendToVector (void* context, void* data, int size)
{
    auto& out = *static_cast<std::vector<unsigned char>*> (context);
    out.insert (out.end(), static_cast<const unsigned char*> (data), static_cast<const unsigned char*> (data) + size);
}

// Decodes the JPEG at the reduced size, encodes it again and writes it. `width` and `height` must
// be a size the decoder can scale to, which the caller ensures by taking them from TJSCALED;
// `decoder` stays the caller's to destroy.
bool writeJpegThumbnail (tjhandle decoder, const unsigned char* data, unsigned long size, int width, int height, const juce::File& destination)
{
    // Three bytes a pixel and no padding between rows, to match TJPF_RGB and the pitch of 0 below:
    // 300 by 300 takes 270000 bytes.
    std::vector<unsigned char> rgb ((size_t) width * (size_t) height * 3);

    if (tjDecompress2 (decoder, data, size, rgb.data(), width, 0, height, TJPF_RGB, 0) != 0)
        return false;

    auto* encoder = tjInitCompress();

    if (encoder == nullptr)
        return false;

    // A null buffer of size 0 makes TurboJPEG allocate the output itself. It has to be released
    // with tjFree, which is done below whether or not the encoding worked.
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    const auto encoded = tjCompress2 (encoder, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &jpegSize, TJSAMP_444, 85, TJFLAG_FASTDCT) == 0;
    bool written = false;

    if (encoded)
        written = writeFileWhole (jpeg, jpegSize, destination);

    tjFree (jpeg);
    tjDestroy (encoder);
    return written;
}
} // namespace

// Picks the decoder by the file's first bytes, since stored pictures are named by a hash or an id
// and have no extension. True means `destination` was written; after false makeThumbnail goes on
// using the picture itself.
bool makeThumbnailFile (const juce::File& source, const juce::File& destination)
{
    juce::MemoryBlock bytes;

    // Four bytes are what the PNG test below looks at.
    if (! source.loadFileAsData (bytes) || bytes.getSize() < 4)
        return false;

    const auto* data = static_cast<const unsigned char*> (bytes.getData());

    if (data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G')
    {
        int width = 0, height = 0, channels = 0;
        // The last argument, 0, keeps the picture's own number of channels, so transparency
        // survives the scaling and the encoding below.
        auto* pixels = stbi_load_from_memory (data, (int) bytes.getSize(), &width, &height, &channels, 0);

        // A picture that does not decode gets no thumbnail (a copy of it would be shown broken).
        if (pixels == nullptr || width == 0 || height == 0)
        {
            stbi_image_free (pixels);
            return false;
        }

        // A PNG that is narrow enough is copied byte for byte. The thumbnail file then exists, and
        // makeThumbnail finds it next time instead of starting again.
        if (width <= thumbnailWidth)
        {
            stbi_image_free (pixels);
            return writeFileWhole (bytes.getData(), bytes.getSize(), destination);
        }

        // Whole-number arithmetic: 1000 by 500 gives 500 * 320 / 1000 = 160, while 2000 by 5 gives
        // 0, which is raised to 1 so that there is a row to write.
        const auto newHeight = juce::jmax (1, height * thumbnailWidth / width);
        std::vector<unsigned char> resized ((size_t) thumbnailWidth * (size_t) newHeight * (size_t) channels);
        const auto ok = stbir_resize_uint8 (pixels, width, height, 0, resized.data(), thumbnailWidth, newHeight, 0, channels) != 0;
        stbi_image_free (pixels);
        std::vector<unsigned char> png;

        // If scaling or encoding fails, the original bytes are written at full size instead; they
        // have just been decoded, so they can be shown.
        if (! ok || stbi_write_png_to_func (appendToVector, &png, thumbnailWidth, newHeight, channels, resized.data(), 0) == 0)
            return writeFileWhole (bytes.getData(), bytes.getSize(), destination);

        return writeFileWhole (png.data(), png.size(), destination);
    }

    if (data[0] == 0xff && data[1] == 0xd8)
    {
        auto* decoder = tjInitDecompress();

        if (decoder == nullptr)
            return false;

        int width = 0, height = 0, subsampling = 0, colourspace = 0;
        bool written = false;

        // A JPEG of 320 pixels or less gets no file of its own: the false that follows lets
        // makeThumbnail keep the picture as the thumbnail.
        if (tjDecompressHeader3 (decoder, data, (unsigned long) bytes.getSize(), &width, &height, &subsampling, &colourspace) == 0
            && width > thumbnailWidth)
        {
            // The decoder scales while decoding: the factor whose width comes nearest 320.
            int count = 0;
            auto* factors = tjGetScalingFactors (&count);
            auto chosenWidth = width, chosenHeight = height;

            for (int i = 0; i < count; ++i)
            {
                const auto w = TJSCALED (width, factors[i]);

                // For a width of 1200 the search starts 880 away from 320. The factor 3/8 gives
                // 450, 130 away, and 1/4 gives 300, 20 away, which wins over 1/8 with 150. The
                // thumbnail can therefore be a little narrower or wider than 320.
                if (std::abs (w - thumbnailWidth) < std::abs (chosenWidth - thumbnailWidth))
                {
                    chosenWidth = w;
                    chosenHeight = TJSCALED (height, factors[i]);
                }
            }

            if (chosenWidth > 0 && chosenHeight > 0)
                written = writeJpegThumbnail (decoder, data, (unsigned long) bytes.getSize(), chosenWidth, chosenHeight, destination);
        }

        tjDestroy (decoder);
        return written;
    }

    // Other formats get no thumbnail.
    return false;
}

//==============================================================================
class OFPArtworkManager::CLoadArtworkCacheThread : public juce::Thread
{
public:
    explicit CLoadArtworkCacheThread (OFPArtworkManager& manager) : juce::Thread ("Loading Artwork"), m_manager (manager) {}
    // Waits without a limit: run does not ask whether it should stop and uses the manager to its
    // last line, so the thread must have ended before the manager goes.
    ~CLoadArtworkCacheThread() override { stopThread (-1); }

    void run() override
    {
        // Clearing comes first so that a second load does not double the records. m_loading falls
        // last, so once it is false both indexes have been dealt with.
        m_manager.clearRecords();
        m_manager.loadArtworkIndex ("local");
        m_manager.loadArtworkIndex ("tidal");
        m_manager.m_loading = false;
    }

private:
    OFPArtworkManager& m_manager;
};

OFPArtworkManager::OFPArtworkManager() = default;

OFPArtworkManager::~OFPArtworkManager()
{
    stopLoaderAndClear();
}

void OFPArtworkManager::startLoading()
{
    // addArtworkFromData and attachCollectionArtwork fill in this folder themselves when they find
    // it empty.
    m_localImageFolder = getArtworkFolder ("local").getFullPathName();
    writeDefaultImages();
    // Set before the thread starts, because run clears it at its end: a quick load could otherwise
    // finish first and leave it true.
    m_loading = true;
    m_cacheLoadThread = std::make_unique<CLoadArtworkCacheThread> (*this);
    m_cacheLoadThread->startThread();
}

void OFPArtworkManager::stopLoaderAndClear()
{
    if (m_cacheLoadThread != nullptr)
    {
        // The loader has to end before the records are cleared, or it could add its records to the
        // emptied list afterwards.
        m_cacheLoadThread->stopThread (-1);
        m_cacheLoadThread.reset();
    }

    m_loading = false;
    clearRecords();
}

void OFPArtworkManager::clearRecords()
{
    const juce::ScopedLock sl (m_lock);

    // The look-up holds plain pointers to the records, so it is emptied under the same lock before
    // they are destroyed.
    m_lookup = {};

    while (! m_records.empty())
        m_records.pop_back();
}

int OFPArtworkManager::getNumRecords() const
{
    const juce::ScopedLock sl (m_lock);
    return (int) m_records.size();
}

bool OFPArtworkManager::isCacheOverLimit()
{
    auto* settings = CAppSettings::getInstance();
    auto limit = settings->getArtCacheSize();

    if (limit < 250)
    {
        settings->setArtCacheSize (750);
        limit = 1000;
    }

    // Each set is measured on its own against the limit: with a limit of 1000, 600 MB of local and
    // 600 MB of TIDAL pictures are not over it.
    for (auto* set : { "local", "tidal" })
    {
        juce::int64 bytes = 0;

        // Only files directly in the folder count, without going into subfolders.
        for (const auto& entry : juce::RangedDirectoryIterator (getArtworkFolder (set), false, "*", juce::File::findFiles))
            bytes += entry.getFileSize();

        // The division drops the remainder, so a limit of 1000 is passed only from 1001 full units
        // of 1048576 bytes on.
        if (bytes / 1048576 > limit)
            return true;
    }

    return false;
}

juce::File OFPArtworkManager::getArtworkFolder (const juce::String& source)
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

    if (source == "local")
        folder = folder.getChildFile ("Kavelworks").getChildFile ("Orvane Artwork");
    else if (source == "tidal")
        folder = folder.getChildFile ("Kavelworks").getChildFile ("Orvane TIDAL Artwork");

    // Asking for a folder also stores it in the settings, so the setting holds the folder asked
    // for last.
    CAppSettings::getInstance()->setArtworkPath (folder.getFullPathName());

    if (! folder.exists())
        folder.createDirectory();

    return folder;
}

juce::File OFPArtworkManager::getArtworkIndexFile (const juce::String& set)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                            .getChildFile ("Kavelworks").getChildFile ("Orvane Vell");

    if (! folder.exists())
        folder.createDirectory();

    // Any set other than "tidal" gets the local index file.
    return folder.getChildFile (set == "tidal" ? "OrvaneTidalArtwork.xml" : "OrvaneArtwork.xml");
}

// The TIDAL id alone decides: a record with one belongs to "tidal", a record without one to
// "local", so no record is in both. An unknown set name matches nothing.
bool OFPArtworkManager::belongsToSet (const OFPArtwork& record, const juce::String& set)
{
    if (set == "all")
        return true;

    if (set == "local")
        return record.getTidalId().isEmpty();

    if (set == "tidal")
        return record.getTidalId().isNotEmpty();

    return false;
}

bool OFPArtworkManager::saveArtworkIndex (const juce::String& set)
{
    juce::String records;

    {
        // The lock covers only the gathering of the text. The file is written after it is
        // released, so that other threads do not wait for that write.
        const juce::ScopedLock sl (m_lock);

        for (auto& record : m_records)
        {
            juce::String text;

            if (belongsToSet (*record, set) && record->writeXml (text))
                records << text;
        }
    }

    const auto document = "<OFPArtworkManager><XmlVersion>3</XmlVersion>" + records + "</OFPArtworkManager>";
    LibraryTextFile::writeUtf16 (getArtworkIndexFile (set), document.toStdString());
    return true;
}

bool OFPArtworkManager::loadArtworkIndex (const juce::String& set)
{
    const auto file = getArtworkIndexFile (set);
    const auto folder = getArtworkFolder (set).getFullPathName();

    // No index file, as on a first run, means an empty set and not a failure.
    if (! file.existsAsFile())
        return true;

    juce::String text;

    if (! LibraryTextFile::read (file, text))
        return false;

    const auto document = TrackXmlText::parseDocument (text);

    if (document == nullptr || document->getTagName() != "OFPArtworkManager")
        return false;

    auto* version = document->getChildByName ("XmlVersion");

    // An index of another version is not converted: the set is cleared, and the answer is true
    // because an empty set is a valid result.
    if (version == nullptr || version->getAllSubText().getIntValue() != 3)
    {
        clearArtworkSet (set);
        return true;
    }

    // The records are built in a list of their own without the lock, then added to m_records in
    // one go, so a search never waits for the parsing.
    std::vector<std::unique_ptr<OFPArtwork>> loaded;

    for (auto* element : document->getChildWithTagNameIterator ("OFPArtwork"))
    {
        auto record = std::make_unique<OFPArtwork> (0, folder);

        if (record->readXml (*element))
            loaded.push_back (std::move (record));
    }

    const juce::ScopedLock sl (m_lock);

    for (auto& record : loaded)
    {
        // Indexed before the move, which leaves `record` null. The look-up keeps the address of
        // the record itself, and that does not change when its unique_ptr moves.
        indexRecord (*record);
        m_records.push_back (std::move (record));
    }

    return true;
}

void OFPArtworkManager::clearArtworkSet (const juce::String& set)
{
    getArtworkFolder (set).deleteRecursively();
    getArtworkIndexFile (set).deleteFile();

    {
        const juce::ScopedLock sl (m_lock);
        m_records.erase (std::remove_if (m_records.begin(), m_records.end(), [&set] (auto& r) { return belongsToSet (*r, set); }),
                         m_records.end());
        // The map may point at records that were just destroyed. It is emptied whole and built
        // again from the remaining ones at the next search.
        m_lookup = {};
    }

    // The default pictures lie in the local artwork folder, which may have been deleted a moment
    // ago.
    writeDefaultImages();

    // Each set keeps its own index, so the records that stay are not written
    // into the other set's file.
    for (auto* other : { "local", "tidal" })
        if (set != other)
            saveArtworkIndex (other);
}

//==============================================================================
OFPArtwork* OFPArtworkManager::findArtworkByUrl (const juce::String& url)
{
    // Records without an address hold an empty one, so an empty search would match the first of
    // them, whatever it is a picture of.
    if (url.isEmpty())
        return nullptr;

    const juce::ScopedLock sl (m_lock);

    for (auto& record : m_records)
    {
        if (record->getOriginalUrl() == url)
        {
            record->touch();
            return record.get();
        }
    }

    return nullptr;
}

// Matches the picture's path or the thumbnail's. Unlike the searches by address and by id it does
// not count as a use of the record.
OFPArtwork* OFPArtworkManager::findArtworkByFile (const juce::String& path)
{
    if (path.isEmpty())
        return nullptr;

    const juce::ScopedLock sl (m_lock);

    for (auto& record : m_records)
        if (record->getFilePath() == path || record->getThumbFilepath() == path)
            return record.get();

    return nullptr;
}

OFPArtwork* OFPArtworkManager::findArtworkByTidalId (const juce::String& id)
{
    // Local records have an empty id, so an empty search must not reach the loop.
    if (id.isEmpty())
        return nullptr;

    const juce::ScopedLock sl (m_lock);

    for (auto& record : m_records)
    {
        if (record->getTidalId() == id)
        {
            record->touch();
            return record.get();
        }
    }

    return nullptr;
}

// The key begins with the artwork type, so a track and a collection with equal texts stay apart.
std::string OFPArtworkManager::trackKey (int artworkType, const juce::String& title, const juce::String& artist, const juce::String& album)
{
    // Each text behind its length, so that no two sets of texts share a key.
    std::string key = std::to_string (artworkType);

    for (auto* text : { &title, &artist, &album })
    {
        // With the parts "ab", "c" and an empty one, type 1 gives "1:2:ab:1:c:0:"; with "a" and
        // "bc" it gives "1:1:a:2:bc:0:". Simply joined, both would read "abc".
        const auto part = naturalKey (*text);
        key += ':' + std::to_string (part.size()) + ':' + part;
    }

    return key;
}

void OFPArtworkManager::indexRecord (OFPArtwork& record)
{
    // Before the look-up is built there is nothing to do, and working out the key would be wasted:
    // buildLookup goes through all records later.
    if (m_lookup.built)
        indexRecord (record, trackKey (record.getArtworkType(), record.getTrackTitle(), record.getArtist(), record.getAlbum()));
}

// For a caller that has already worked out the track key. Call it with m_lock held, as it changes
// the maps.
void OFPArtworkManager::indexRecord (OFPArtwork& record, const std::string& key)
{
    // The first record of a key answers; one appended later never replaces it.
    if (m_lookup.built)
    {
        m_lookup.byAlbum.try_emplace (naturalKey (record.getAlbum()), &record);
        m_lookup.byTrack.try_emplace (key, &record);
    }
}

// Builds both maps at the first search after they were emptied. The caller holds m_lock.
void OFPArtworkManager::buildLookup()
{
    if (m_lookup.built)
        return;

    // Set before the loop, because indexRecord adds nothing while this is false.
    m_lookup.built = true;
    m_lookup.byAlbum.reserve (m_records.size());
    m_lookup.byTrack.reserve (m_records.size());

    for (auto& record : m_records)
        indexRecord (*record);
}

// Searches by text without touching files or the network. With a title or an artist, the type and
// all three texts must match; with only an album, the album map answers.
OFPArtwork* OFPArtworkManager::findWithoutLoading (int artworkType, const juce::String& title, const juce::String& artist, const juce::String& album)
{
    // Three empty texts name nothing, and would otherwise find whichever record happens to have no
    // texts either.
    if (title.isEmpty() && artist.isEmpty() && album.isEmpty())
        return nullptr;

    // Without title and artist any record of the album answers, whatever its type.
    if (title.isEmpty() && artist.isEmpty())
        return findInLookup (m_lookup.byAlbum, naturalKey (album));

    return findByTrackKey (trackKey (artworkType, title, artist, album));
}

OFPArtwork* OFPArtworkManager::findByTrackKey (const std::string& key)
{
    return findInLookup (m_lookup.byTrack, key);
}

// `map` is one of the two maps in m_lookup, passed by reference, so it may still be empty on entry
// and is filled by buildLookup below. The record stays owned by m_records and lasts until the
// records or its set are cleared.
OFPArtwork* OFPArtworkManager::findInLookup (const std::unordered_map<std::string, OFPArtwork*>& map, const std::string& key)
{
    const juce::ScopedLock sl (m_lock);

    if (m_records.empty())
        return nullptr;

    buildLookup();
    const auto found = map.find (key);

    if (found == map.end())
        return nullptr;

    found->second->touch();
    return found->second;
}

OFPArtwork* OFPArtworkManager::findArtwork (int artworkType, const juce::String& title, const juce::String& artist, const juce::String& album)
{
    auto* record = findWithoutLoading (artworkType, title, artist, album);

    // Only a search by album alone restores a missing picture, and that may download. The lock
    // taken for the search has been released by now.
    if (record != nullptr && title.isEmpty() && artist.isEmpty() && ! existsAsFile (record->getFilePath()))
        record->loadImage();

    return record;
}

void OFPArtworkManager::appendRecord (std::unique_ptr<OFPArtwork> record)
{
    const juce::ScopedLock sl (m_lock);
    // Must come before the move below, after which `record` is null. If the look-up is not built
    // yet, the record enters it later from m_records.
    indexRecord (*record);
    m_records.push_back (std::move (record));
}

// Files a picture that came as bytes and returns the record for the track, an existing one if
// there is one. `stored` may be null; a batch passes the same one for each track, so that a
// picture shared by an album is checked or written once.
OFPArtwork* OFPArtworkManager::addArtworkFromData (const std::vector<unsigned char>& data, const juce::String& title,
                                                   const juce::String& artist, const juce::String& album, StoredPicture* stored)
{
    if (m_localImageFolder.isEmpty())
        m_localImageFolder = getArtworkFolder ("local").getFullPathName();

    // Comparing or hashing the picture can take a while for a large one, so it is done before the
    // lock is taken.
    const auto path = picturePath (data, m_localImageFolder);
    // Held to the end, so that two threads adding the same track cannot both miss it and append a
    // record each. The search below takes the lock again, which a JUCE critical section allows on
    // the same thread.
    const juce::ScopedLock sl (m_lock);
    // The track's key, worked out once for the look-up and the index; without
    // title and artist any record of the album answers.
    const auto key = trackKey (1, title, artist, album);
    auto* record = title.isNotEmpty() || artist.isNotEmpty() ? findByTrackKey (key) : findWithoutLoading (1, title, artist, album);

    if (record == nullptr)
    {
        auto created = std::make_unique<OFPArtwork> (1, m_localImageFolder);
        created->setTrackTitle (title);
        created->setArtist (artist);
        created->setAlbum (album);
        created->setFilePath (path);
        // The same path as the picture means that no thumbnail has been made yet; makeThumbnail
        // acts on exactly that.
        created->setThumbFilepath (path);
        record = created.get();
        indexRecord (*record, key);
        m_records.push_back (std::move (created));
    }

    // The batch found or wrote the file for an earlier track of the album.
    if (stored != nullptr && stored->path == path)
        return record;

    // The file is named after its contents, so one that is already there is not written again. The
    // path is remembered only when the file is in place, and after a failed write the next track
    // tries again.
    if ((existsAsFile (path) || record->writeDataToFile (data, path)) && stored != nullptr)
        stored->path = path;

    return record;
}

// Gives the path for a picture's bytes in a folder and remembers the last answer. Tracks of one
// album often carry the same picture in a row, and comparing the bytes costs less than hashing
// them again.
juce::String OFPArtworkManager::picturePath (const std::vector<unsigned char>& data, const juce::String& folder)
{
    const auto sameFolder = [this, &folder] {
        // Copies of a juce::String share their text, so equal pointers settle the usual case
        // without comparing characters. Reads m_lastPictureFolder, so call it only under
        // m_lastPictureLock.
        return folder.getCharPointer() == m_lastPictureFolder.getCharPointer() || folder == m_lastPictureFolder;
    };

    {
        const std::lock_guard<std::mutex> lock (m_lastPictureLock);

        if (data == m_lastPicture && sameFolder())
            return m_lastPicturePath;
    }

    auto path = juce::File (folder).getChildFile (md5Name (data)).getFullPathName();
    // The hash was worked out without the lock. The three fields change together under it, so a
    // reader never pairs one picture with the path of another.
    const std::lock_guard<std::mutex> lock (m_lastPictureLock);
    m_lastPicture = data;
    m_lastPictureFolder = folder;
    m_lastPicturePath = path;
    return path;
}

//==============================================================================
namespace
{
// An item takes a found record's paths; a record whose files are gone is stored
// again first, and one that cannot be is forgotten at the next index save.
bool useRecord (OFPArtwork& record, CPlaylistItem& item)
{
    // If the picture file is there, nothing is loaded; if not, loadImage fetches and stores it
    // before the item gets the paths.
    if (record.getThumbFilepath().isNotEmpty() && (existsAsFile (record.getFilePath()) || record.loadImage()))
    {
        item.setLocalImageFile (record.getFilePath());
        item.setLocalThumbImageFile (record.getThumbFilepath());
        return true;
    }

    // With an empty path writeXml answers false, and that keeps the record out of the index.
    record.setFilePath ({});
    return false;
}

juce::String folderForSource (int source)
{
    return OFPArtworkManager::getArtworkFolder (source == 1 ? "tidal" : source == 2 ? "lyvo" : "local").getFullPathName();
}
} // namespace

// Gives a track its picture paths, from a matching record or from a download. The searches run
// from the most exact to the least: TIDAL id, address, then title, artist and album. True means
// the track now has its paths.
bool OFPArtworkManager::attachTrackArtwork (CTrack* track)
{
    if (track == nullptr || track->m_image.isValid())
        return false;

    auto* record = findArtworkByTidalId (track->getTidalId());

    if (record == nullptr)
        record = findArtworkByUrl (track->getArtworkUrl());

    if (record == nullptr)
        record = findWithoutLoading (1, track->getTitle(), track->getArtist(), track->getAlbum());

    if (record != nullptr)
        return useRecord (*record, *track);

    // Without an address there is nothing to fetch, so no record is made.
    if (track->getArtworkUrl().isEmpty())
        return false;

    auto created = std::make_unique<OFPArtwork> (1, folderForSource (track->m_libraryLocation));
    created->setOriginalUrl (track->getArtworkUrl());
    created->setTrackTitle (track->getTitle());
    created->setArtist (track->getArtist());
    created->setAlbum (track->getAlbum());
    created->setTidalId (track->getTidalId());
    created->setLibraryItemUuid (track->getUuidText());
    // The file is named by the new record's id, so it does not meet the file of another record.
    const auto path = juce::File (folderForSource (track->m_libraryLocation)).getChildFile (created->getUid()).getFullPathName();
    created->setFilePath (path);
    created->setThumbFilepath (path + "thumb");

    // The record joins the cache only after its picture is stored. On failure it is destroyed
    // here, and the track's paths are emptied so that they do not name files that were never
    // written.
    if (! created->loadImage())
    {
        track->setLocalImageFile ({});
        track->setLocalThumbImageFile ({});
        return false;
    }

    track->setLocalImageFile (path);
    track->setLocalThumbImageFile (path + "thumb");
    appendRecord (std::move (created));
    return true;
}

// The same for a list, with the list's name as the album. The steps follow attachTrackArtwork, but
// the picture may also come from a local file.
bool OFPArtworkManager::attachTrackListArtwork (CTrackList* list)
{
    if (list == nullptr || list->m_image.isValid())
        return false;

    OFPArtwork* record = nullptr;

    if (list->getTidalAlbumId().isNotEmpty())
    {
        record = findArtworkByTidalId (list->getTidalAlbumId());

        if (record == nullptr)
            list->setTidalETag ({});
    }

    if (record == nullptr)
        record = findArtworkByUrl (list->getArtworkUrl());

    // With title and artist empty the album map answers, so the type 3 does not narrow the search:
    // the record of a track from that album serves as well. This search also fetches a missing
    // picture.
    if (record == nullptr)
        record = findArtwork (3, {}, {}, list->getName());

    if (record != nullptr)
        return useRecord (*record, *list);

    const auto folder = folderForSource (list->m_libraryLocation);
    auto created = std::make_unique<OFPArtwork> (3, folder);
    // A thumbnail the list already has on disk is preferred to its address.
    const auto source = existsAsFile (list->getLocalThumbImageFile()) ? list->getLocalThumbImageFile() : list->getArtworkUrl();
    created->setOriginalUrl (source);
    created->setAlbum (list->getName());
    created->setTidalId (list->getTidalAlbumId());
    created->setLibraryItemUuid (list->getUuidText());

    if (! looksLikeWebAddress (source) && existsAsFile (source))
    {
        created->setFilePath (source);
        created->setThumbFilepath (source);
    }
    else
    {
        const auto path = juce::File (folder).getChildFile (created->getUid()).getFullPathName();
        created->setFilePath (path);
        created->setThumbFilepath (path + "thumb");
    }

    if (! created->loadImage())
    {
        list->setLocalImageFile ({});
        list->setLocalThumbImageFile ({});
        return false;
    }

    // Read from the record before it is moved into the cache on the next lines.
    list->setLocalImageFile (created->getFilePath());
    list->setLocalThumbImageFile (created->getThumbFilepath());
    appendRecord (std::move (created));
    return true;
}

// The same for a collection, whose name is searched and stored as the artist. Unlike the other two
// it answers true when the collection already holds an image.
bool OFPArtworkManager::attachCollectionArtwork (OFPPlaylistCollection* collection)
{
    if (collection == nullptr)
        return false;

    if (collection->m_image.isValid())
        return true;

    // Two ids are tried in turn; an empty one finds nothing and falls through to the next search.
    auto* record = findArtworkByTidalId (collection->ArtistId);

    if (record == nullptr)
        record = findArtworkByTidalId (collection->m_tidalUuid);

    if (record == nullptr)
        record = findArtworkByUrl (collection->getArtworkUrl());

    // Type 2 with only the artist filled in is how the record below is stored, so a later call
    // finds it under the same key.
    if (record == nullptr)
        record = findWithoutLoading (2, {}, collection->Name, {});

    if (record != nullptr)
        return useRecord (*record, *collection);

    if (m_localImageFolder.isEmpty())
        m_localImageFolder = getArtworkFolder ("local").getFullPathName();

    auto created = std::make_unique<OFPArtwork> (2, m_localImageFolder);
    created->setOriginalUrl (collection->getArtworkUrl());
    created->setArtist (collection->Name);
    created->setTidalId (collection->ArtistId);
    created->setLibraryItemUuid (collection->getUuidText());
    const auto path = juce::File (m_localImageFolder).getChildFile (created->getUid()).getFullPathName();
    created->setFilePath (path);
    created->setThumbFilepath (path + "thumb");

    // As for a track: nothing is kept in the cache, and the paths are emptied, when no picture
    // could be stored.
    if (! created->loadImage())
    {
        collection->setLocalImageFile ({});
        collection->setLocalThumbImageFile ({});
        return false;
    }

    collection->setLocalImageFile (path);
    collection->setLocalThumbImageFile (path + "thumb");
    appendRecord (std::move (created));
    return true;
}

//==============================================================================
namespace
{
constexpr auto kDefaultTrackArt = "DefaultTrackArt.png";
constexpr auto kDefaultAlbumArt = "DefaultAlbumArt.png";
constexpr auto kDefaultArtistArt = "DefaultArtistArt.png";
constexpr auto kDefaultPlaylistArt = "DefaultPlaylistArt.png";
} // namespace

juce::String OFPArtworkManager::getDefaultTrackArtFile() { return getArtworkFolder ("local").getChildFile (kDefaultTrackArt).getFullPathName(); }
juce::String OFPArtworkManager::getDefaultAlbumArtFile() { return getArtworkFolder ("local").getChildFile (kDefaultAlbumArt).getFullPathName(); }
juce::String OFPArtworkManager::getDefaultArtistArtFile() { return getArtworkFolder ("local").getChildFile (kDefaultArtistArt).getFullPathName(); }
juce::String OFPArtworkManager::getDefaultPlaylistArtFile() { return getArtworkFolder ("local").getChildFile (kDefaultPlaylistArt).getFullPathName(); }

// All four paths from one call of getArtworkFolder, which otherwise looks up the folder and stores
// the setting once for each path.
OFPArtworkManager::DefaultArtFiles OFPArtworkManager::getDefaultArtFiles()
{
    const auto folder = getArtworkFolder ("local");
    return { folder.getChildFile (kDefaultTrackArt).getFullPathName(), folder.getChildFile (kDefaultAlbumArt).getFullPathName(),
             folder.getChildFile (kDefaultArtistArt).getFullPathName(), folder.getChildFile (kDefaultPlaylistArt).getFullPathName() };
}

// Makes sure the four default pictures exist. Runs when loading starts and again after a set is
// cleared.
void OFPArtworkManager::writeDefaultImages()
{
    const struct
    {
        juce::String path;
        int width, height;
        juce::Colour colour;
    } images[] = {
        { getDefaultTrackArtFile(), 512, 512, juce::Colour (0xff3a4a6b) },
        { getDefaultArtistArtFile(), 512, 335, juce::Colour (0xff5b3a6b) },
        { getDefaultAlbumArtFile(), 512, 512, juce::Colour (0xff3a4a6b) },
        { getDefaultPlaylistArtFile(), 512, 341, juce::Colour (0xff3a6b55) },
    };

    // Only missing files are drawn, so a picture already at one of these paths is kept as it is.
    for (auto& image : images)
        if (! juce::File (image.path).existsAsFile())
            writeImageFile (makeDefaultPicture (image.width, image.height, image.colour), image.path);
}
