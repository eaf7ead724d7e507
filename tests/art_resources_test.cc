// The windows' pictures: every picture the windows name has an SVG source
// of the size its place in the window gives, drawn only with what Qt SVG
// draws, in the one palette and the one stroke width; the build renders each
// at 1x and 2x with something visible on it; the animations have the frames
// and delays a GIF player honours; each folder's Qt resource file lists
// exactly its own pictures, so a program links only the ones it shows.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_util.h"

namespace {

namespace fs = std::filesystem;
using testutil::run;

const std::string kSourceDir = std::string(HALCYRA_SOURCE_DIR) + "/art";
const std::string kArtDir = std::string(HALCYRA_BIN_DIR) + "/../art";

// The folders of art/, one resource each: the program icon both programs
// show, the desktop windows' pictures, the updater window's.
const char *const kFolders[] = {"program", "desktop", "updater"};

struct Picture {
  const char *folder;
  const char *name;
  int width, height;  // design units, from the picture's place in its window
};

// Every still picture the main window, its lists and menus, the tray and the
// updater window draw, by resource name.
const Picture kPictures[] = {
    // main window
    {"desktop", "DEFAULT", 128, 128},
    {"desktop", "PNG_ON", 24, 24},
    {"desktop", "PNG_OFF", 24, 24},
    {"desktop", "HOSTON", 180, 35},
    {"desktop", "HOSTOFF", 180, 35},
    {"desktop", "ADVANCED", 160, 25},
    {"desktop", "WINDOWMENU", 160, 25},
    {"desktop", "PRINTERPNG", 175, 23},
    {"desktop", "PRINTERJOBPNG", 175, 23},
    {"desktop", "ADDPRINTER", 64, 30},
    {"desktop", "DELETEPRINTER", 48, 30},
    {"desktop", "BEEICON", 32, 24},
    {"desktop", "BONJOURPIC", 90, 90},
    {"desktop", "LOADINGPIC", 160, 50},
    // tray menu
    {"desktop", "MENU_SwITCH", 16, 16},
    {"desktop", "MENU_SHOW", 16, 16},
    {"desktop", "MENU_SETTING", 16, 16},
    {"desktop", "MENU_HELP", 16, 16},
    {"desktop", "MENU_MANUAL", 16, 16},
    {"desktop", "MENU_FEEDBACK", 16, 16},
    {"desktop", "MENU_FOLLOWUS", 16, 16},
    {"desktop", "MENU_UPDATE", 16, 16},
    {"desktop", "MENU_LOG", 16, 16},
    {"desktop", "MENU_WEBSITE", 16, 16},
    {"desktop", "MENU_ABOUT", 16, 16},
    {"desktop", "MENU_QUIT", 16, 16},
    {"desktop", "MENULEFTCOLOR", 6, 48},
    // add-printer menu
    {"desktop", "PRINTER_PRINTER", 16, 16},
    {"desktop", "PRINTER_PREVIEW", 16, 16},
    {"desktop", "PRINTER_FINDER", 16, 16},
    {"desktop", "PRINTER_APPS", 16, 16},
    // list rows, check boxes, kinds and states
    {"desktop", "BG_HOVER", 520, 50},
    {"desktop", "BG_SELECTED", 520, 50},
    {"desktop", "CHECKED", 18, 18},
    {"desktop", "UNCHECKED", 18, 18},
    {"desktop", "PNG_PRINTER_PRINTER", 32, 32},
    {"desktop", "PNG_PREVIEW", 32, 32},
    {"desktop", "PNG_FINDER", 32, 32},
    {"desktop", "PNG_APPS", 32, 32},
    {"desktop", "STATUS_GREEN", 12, 12},
    {"desktop", "STATUS_YELLOW", 12, 12},
    {"desktop", "STATUS_RED", 12, 12},
    {"desktop", "STATUS_GREY", 12, 12},
    {"desktop", "STATUS_JOBSUCCESS", 22, 22},
    {"desktop", "STATUS_JOBFAIL", 22, 22},
    {"desktop", "RPG_DOCX", 32, 32},
    {"desktop", "RPG_PDF", 32, 32},
    {"desktop", "RPG_RTF", 32, 32},
    {"desktop", "RPG_JPG", 32, 32},
    // the program icon (windows of both programs, tray) and the tray's blink
    {"program", "ICON_128", 32, 32},
    {"desktop", "ICON_179", 32, 32},
    // updater window
    {"updater", "LEFTMAINPIC", 152, 292},
    {"updater", "NORELEASE", 280, 60},
    {"updater", "ERRORPIC", 280, 60},
};

struct Animation {
  const char *folder;
  const char *name;  // GIF resource
  const char *source;
  int width, height;
  int frames;
  int delay;  // 1/100 s
};

const Animation kAnimations[] = {
    {"desktop", "1052", "GIF_1052.svg", 20, 20, 12, 8},    // activity line
    {"desktop", "180", "GIF_180.svg", 35, 35, 12, 8},      // busy while a printer is added
    {"updater", "LOADING", "LOADING.svg", 16, 16, 8, 10},  // updater check
};

const int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

std::vector<std::string> allSources() {
  std::vector<std::string> files;
  for (const char *folder : kFolders)
    for (const std::string &dir : {kSourceDir + "/" + folder, kSourceDir + "/" + folder + "/anim"}) {
      if (!fs::is_directory(dir)) continue;
      for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".svg") files.push_back(entry.path().string());
    }
  return files;
}

// Where the build renders the pictures of `folder`.
std::string rendered(const char *folder) {
  return kArtDir + "/" + folder;
}

bool isIcon(const Picture &p) {
  return std::string(p.name).rfind("ICON_", 0) == 0;
}

// The rendered icon `name` at `size`, in its picture's folder.
std::string iconFile(const std::string &name, int size) {
  for (const Picture &p : kPictures)
    if (p.name == name) return rendered(p.folder) + "/icons/" + name + "-" + std::to_string(size) + ".png";
  return "";
}

std::set<std::string> paletteColours() {
  std::set<std::string> colours;
  std::istringstream in(testutil::read_file(kSourceDir + "/palette.txt"));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] == '#' && line.size() > 7 && line[7] == ' ') colours.insert(line.substr(0, 7));
  return colours;
}

// "W H" of an image file (the first frame of a GIF), "" when unreadable.
std::string imageSize(const std::string &path) {
  testutil::RunResult r = run({"identify", "-format", "%w %h\n", path});
  if (r.status != 0) return "";
  return r.out.substr(0, r.out.find('\n'));
}

// The highest alpha of any pixel, 0 to 1; -1 when the file is unreadable.
double maxAlpha(const std::string &path) {
  testutil::RunResult r = run({"convert", path, "-alpha", "extract", "-format", "%[fx:maxima]", "info:"});
  if (r.status != 0) return -1;
  return std::stod(r.out);
}

// ------------------------------------------------------------------ sources

TEST(ArtSources, EveryPictureHasASourceOfItsDesignSize) {
  for (const Picture &p : kPictures) {
    SCOPED_TRACE(p.name);
    std::string path = kSourceDir + "/" + p.folder + "/" + p.name + ".svg";
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS) << path;
    const tinyxml2::XMLElement *root = doc.RootElement();
    ASSERT_STREQ(root->Name(), "svg");
    EXPECT_EQ(root->IntAttribute("width"), p.width);
    EXPECT_EQ(root->IntAttribute("height"), p.height);
    std::string box = "0 0 " + std::to_string(p.width) + " " + std::to_string(p.height);
    EXPECT_STREQ(root->Attribute("viewBox"), box.c_str());
  }
  for (const Animation &a : kAnimations) {
    SCOPED_TRACE(a.source);
    tinyxml2::XMLDocument doc;
    std::string path = kSourceDir + "/" + a.folder + "/anim/" + a.source;
    ASSERT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS) << path;
    EXPECT_EQ(doc.RootElement()->IntAttribute("width"), a.width);
    EXPECT_EQ(doc.RootElement()->IntAttribute("height"), a.height);
  }
}

// Qt SVG draws SVG Tiny: a filter, mask, clip path, text or style sheet
// would be dropped silently and the picture would differ from its render
// here. Colours come from the palette, strokes are all 1.5 units, and
// transforms neither scale nor skew (a scaled stroke is another width).
TEST(ArtSources, KeepToTheDrawableSubsetThePaletteAndTheStrokeWidth) {
  const std::set<std::string> elements = {"svg",  "g",       "defs",    "linearGradient", "radialGradient",
                                          "stop", "rect",    "circle",  "ellipse",        "line",
                                          "path", "polygon", "polyline"};
  const std::set<std::string> colourAttributes = {"fill", "stroke", "stop-color"};
  const std::set<std::string> palette = paletteColours();
  ASSERT_GE(palette.size(), 10u);

  std::vector<std::string> sources = allSources();
  ASSERT_FALSE(sources.empty());
  for (const std::string &path : sources) {
    SCOPED_TRACE(path);
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
    std::set<std::string> ids, refs;
    std::vector<const tinyxml2::XMLElement *> todo = {doc.RootElement()};
    while (!todo.empty()) {
      const tinyxml2::XMLElement *e = todo.back();
      todo.pop_back();
      EXPECT_TRUE(elements.count(e->Name())) << "element " << e->Name();
      for (const tinyxml2::XMLAttribute *a = e->FirstAttribute(); a; a = a->Next()) {
        std::string name = a->Name(), value = a->Value();
        if (name == "id") ids.insert(value);
        EXPECT_TRUE(name != "style" && name != "class" && name != "filter" && name != "mask" &&
                    name != "clip-path" && name.rfind("xlink:", 0) != 0)
            << "attribute " << name;
        if (colourAttributes.count(name)) {
          if (value.rfind("url(#", 0) == 0 && value.back() == ')')
            refs.insert(value.substr(5, value.size() - 6));
          else
            EXPECT_TRUE(value == "none" || palette.count(value)) << name << "=" << value << " is not in the palette";
        }
        if (name == "stroke-width") {
          EXPECT_EQ(value, "1.5");
        }
        if (name == "transform") {
          EXPECT_TRUE(value.find("scale") == std::string::npos && value.find("matrix") == std::string::npos &&
                      value.find("skew") == std::string::npos)
              << value;
        }
      }
      for (const tinyxml2::XMLElement *c = e->FirstChildElement(); c; c = c->NextSiblingElement()) todo.push_back(c);
    }
    for (const std::string &r : refs) EXPECT_TRUE(ids.count(r)) << "url(#" << r << ") names no element";
  }
}

TEST(ArtSources, ReadmeNamesEveryPicture) {
  std::string readme = testutil::read_file(kSourceDir + "/README.md");
  for (const Picture &p : kPictures) EXPECT_NE(readme.find(std::string("`") + p.name + "`"), std::string::npos) << p.name;
  for (const Animation &a : kAnimations) EXPECT_NE(readme.find(a.source), std::string::npos) << a.source;
}

// ------------------------------------------------------------------ renders

TEST(ArtRenders, EveryPictureAtOneAndTwiceItsSizeWithSomethingOnIt) {
  for (const Picture &p : kPictures) {
    SCOPED_TRACE(p.name);
    for (int scale : {1, 2}) {
      std::string png = rendered(p.folder) + "/" + p.name + (scale == 2 ? "@2x" : "") + ".png";
      EXPECT_EQ(imageSize(png), std::to_string(p.width * scale) + " " + std::to_string(p.height * scale)) << png;
      EXPECT_GT(maxAlpha(png), 0.9) << png << " shows nothing";
    }
  }
}

TEST(ArtRenders, TrayIconsAtEverySizeAndTheBlinkShows) {
  for (const char *icon : {"ICON_128", "ICON_179"})
    for (int size : kIconSizes) {
      std::string png = iconFile(icon, size);
      EXPECT_EQ(imageSize(png), std::to_string(size) + " " + std::to_string(size)) << png;
    }
  // At the tray's smallest size the two blink phases must look clearly
  // different, or the icon seems not to blink at all.
  testutil::RunResult r = run({"compare", "-metric", "RMSE", iconFile("ICON_128", 16), iconFile("ICON_179", 16), "null:"});
  ASSERT_NE(r.status, 2) << r.err;  // 2: compare failed; 1: the images differ
  double normalised = std::stod(r.err.substr(r.err.find('(') + 1));
  EXPECT_GT(normalised, 0.15) << r.err;
}

// ------------------------------------------------------------------ animations

struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  int delay = -1;     // 1/100 s, -1 without a graphic control block
  int disposal = -1;  // GIF disposal method
  bool transparent = false;
};

struct GifFile {
  int width = 0, height = 0;
  int loops = -1;  // NETSCAPE loop count, 0 = endless, -1 absent
  std::vector<GifFrame> frames;
};

// Walks a GIF's blocks as a player does; false when the file is malformed.
bool readGif(const std::string &data, GifFile &gif) {
  const auto *d = reinterpret_cast<const uint8_t *>(data.data());
  size_t n = data.size(), pos = 13;
  auto u16 = [&](size_t at) { return d[at] | (d[at + 1] << 8); };
  auto skipSubBlocks = [&]() {
    while (pos < n && d[pos] != 0) pos += d[pos] + 1;
    return pos++ < n;
  };
  if (n < 13 || data.compare(0, 6, "GIF89a") != 0) return false;
  gif.width = u16(6);
  gif.height = u16(8);
  if (d[10] & 0x80) pos += 3u << ((d[10] & 7) + 1);
  GifFrame pending;
  while (pos < n) {
    uint8_t kind = d[pos++];
    if (kind == 0x3B) return true;
    if (kind == 0x21) {
      if (pos >= n) return false;
      uint8_t label = d[pos++];
      if (label == 0xF9 && pos + 6 <= n && d[pos] == 4) {
        pending.disposal = (d[pos + 1] >> 2) & 7;
        pending.transparent = d[pos + 1] & 1;
        pending.delay = u16(pos + 2);
        pos += 5;
      } else if (label == 0xFF && pos + 17 <= n && data.compare(pos + 1, 11, "NETSCAPE2.0") == 0 &&
                 d[pos + 12] == 3) {
        gif.loops = u16(pos + 14);
        pos += 12;
      }
      if (!skipSubBlocks()) return false;
    } else if (kind == 0x2C) {
      if (pos + 10 > n) return false;
      GifFrame f = pending;
      f.left = u16(pos);
      f.top = u16(pos + 2);
      f.width = u16(pos + 4);
      f.height = u16(pos + 6);
      uint8_t packed = d[pos + 8];
      pos += 9;
      if (packed & 0x80) pos += 3u << ((packed & 7) + 1);
      pos++;  // LZW code size
      if (!skipSubBlocks()) return false;
      gif.frames.push_back(f);
      pending = GifFrame();
    } else {
      return false;
    }
  }
  return false;  // no trailer
}

TEST(ArtAnimations, FramesDelaysAndLoopAsIntended) {
  for (const Animation &a : kAnimations) {
    for (int scale : {1, 2}) {
      std::string path = rendered(a.folder) + "/gif/" + a.name + (scale == 2 ? "@2x" : "") + ".gif";
      SCOPED_TRACE(path);
      GifFile gif;
      ASSERT_TRUE(readGif(testutil::read_file(path), gif));
      EXPECT_EQ(gif.width, a.width * scale);
      EXPECT_EQ(gif.height, a.height * scale);
      EXPECT_EQ(gif.loops, 0) << "plays once instead of endlessly";
      ASSERT_EQ(static_cast<int>(gif.frames.size()), a.frames);
      for (const GifFrame &f : gif.frames) {
        // A delay of 4 or less would be played as 100 ms, not as intended.
        EXPECT_EQ(f.delay, a.delay);
        EXPECT_GT(f.delay, 4);
        // Whole opaque frames: nothing is left behind by the previous one,
        // whatever disposal a player does.
        EXPECT_EQ(f.left, 0);
        EXPECT_EQ(f.top, 0);
        EXPECT_EQ(f.width, gif.width);
        EXPECT_EQ(f.height, gif.height);
        EXPECT_FALSE(f.transparent);
      }
      // Every frame is a different picture: the animation moves.
      testutil::RunResult r = run({"identify", "-format", "%#\n", path});
      ASSERT_EQ(r.status, 0) << r.err;
      std::set<std::string> signatures;
      std::istringstream in(r.out);
      for (std::string line; std::getline(in, line);) signatures.insert(line);
      EXPECT_EQ(static_cast<int>(signatures.size()), a.frames);
    }
  }
}

// ------------------------------------------------------------------ resources

// Each folder's resource file lists its own pictures and nothing else, so
// the updater, linking the updater's and the program icon's, carries none
// of the desktop windows' pictures.
TEST(ArtResources, EachResourceFileListsExactlyItsFoldersPictures) {
  for (const char *folder : kFolders) {
    SCOPED_TRACE(folder);
    std::set<std::string> expected;
    for (const Picture &p : kPictures) {
      if (std::string(p.folder) != folder) continue;
      for (const char *suffix : {".png", "@2x.png"}) expected.insert(std::string(p.name) + suffix);
      expected.insert(std::string("svg/") + p.name + ".svg");
      if (isIcon(p))
        for (int size : kIconSizes) expected.insert(std::string("icons/") + p.name + "-" + std::to_string(size) + ".png");
    }
    for (const Animation &a : kAnimations)
      if (std::string(a.folder) == folder)
        for (const char *suffix : {".gif", "@2x.gif"}) expected.insert(std::string("gif/") + a.name + suffix);

    tinyxml2::XMLDocument doc;
    std::string qrc = rendered(folder) + "/art_" + folder + ".qrc";
    ASSERT_EQ(doc.LoadFile(qrc.c_str()), tinyxml2::XML_SUCCESS) << qrc;
    const tinyxml2::XMLElement *resource = doc.RootElement()->FirstChildElement("qresource");
    ASSERT_NE(resource, nullptr);
    EXPECT_STREQ(resource->Attribute("prefix"), "/art");
    std::set<std::string> listed;
    for (const tinyxml2::XMLElement *f = resource->FirstChildElement("file"); f; f = f->NextSiblingElement("file")) {
      std::string file = f->GetText() ? f->GetText() : "";
      EXPECT_TRUE(listed.insert(file).second) << file << " listed twice";
      EXPECT_TRUE(fs::is_regular_file(rendered(folder) + "/" + file)) << file << " is listed but missing";
    }
    EXPECT_EQ(listed, expected);
  }
}

}  // namespace
