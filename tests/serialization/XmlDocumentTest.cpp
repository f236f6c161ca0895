// The XML document model: writer shape, escaping, parser leniency and the
// limits that keep hostile input harmless.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/Strings.h"
#include "platform/FileAccess.h"
#include "platform/ScratchFolder.h"
#include "serialization/XmlDocument.h"

namespace fs = std::filesystem;

namespace {

// Compact text of a subtree: name{attr=value}[text](children).
std::string Shape(const XMLNode& node) {
  // An element a with x=1, text t and child b gives a{x=1}[t](b). A document has no name of its
  // own, so its shape starts with the bracket of its children.
  std::string s = Utf16ToUtf8(node.GetName());
  if (!node.GetAttributes().empty()) {
    s += "{";
    for (size_t i = 0; i < node.GetAttributes().size(); ++i) {
      const auto& a = node.GetAttributes()[i];
      s += (i ? "," : "") + Utf16ToUtf8(a.name) + "=" + Utf16ToUtf8(a.value);
    }
    s += "}";
  }
  if (!node.GetText().empty()) s += "[" + Utf16ToUtf8(node.GetText()) + "]";
  if (!node.GetChildren().empty()) {
    s += "(";
    for (size_t i = 0; i < node.GetChildren().size(); ++i) {
      s += (i ? "," : "") + Shape(*node.GetChildren()[i]);
    }
    s += ")";
  }
  return s;
}

std::string ParsedShape(const std::string& utf8) {
  XMLDocument doc;
  // The result is not looked at: input that leaves no nodes shows as an empty shape.
  doc.LoadBytes(utf8);
  return Shape(doc);
}

XmlDefect ParsedDefect(const std::string& utf8) {
  XMLDocument doc;
  doc.LoadBytes(utf8);
  return doc.GetDefect();
}

class TempDir {
 public:
  TempDir() {
    // If the folder cannot be created, the path stays empty.
    if (m_folder.Create(platform::TemporaryFolder(), "xmltest")) m_path = m_folder.Path();
  }
  // A test may leave the folder unreadable: open it again for its removal.
  ~TempDir() {
    // The error code form keeps a failure from throwing out of the destructor. This body runs
    // before m_folder is destroyed, so the folder is open again by then.
    std::error_code ec;
    fs::permissions(m_path, fs::perms::owner_all, ec);
  }
  const fs::path& Path() const { return m_path; }

 private:
  platform::ScratchFolder m_folder;
  fs::path m_path;
};

std::string ReadFile(const fs::path& path) {
  // Binary mode hands over the bytes as they are. A file that cannot be opened reads as an empty
  // string.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// File modes do not stop root, so under root the check runs in a child
// that has become nobody; dir is handed to that user first.
bool RunUnprivileged(const fs::path& dir, bool (*check)(const fs::path&)) {
  // The check reports through its return value because a test expectation that fails in a child
  // process would not reach the parent.
  if (geteuid() != 0) return check(dir);
  const pid_t pid = fork();
  if (pid == 0) {
    // The order matters: changing the owner and the group needs root, which setuid gives up for
    // good.
    const bool ok = chown(dir.c_str(), 65534, 65534) == 0 && setgid(65534) == 0 &&
                    setuid(65534) == 0 && check(dir);
    // Leaves at once, without running destructors or exit handlers. Otherwise the child would go
    // on as a second copy of the test program.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  // A failed fork and a child ended by a signal both count as a failed check; only a normal exit
  // with code 0 passes.
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(XmlWriter, WritesTabsLineFeedsAndEmptyElements) {
  XMLDocument doc;
  XMLNode* root = doc.AppendChild(XMLNode::kElement, u"configuration");
  XMLNode* frame = root->AppendChild(XMLNode::kElement, u"MainFrame");
  frame->AppendChild(XMLNode::kElement, u"flags")->SetText(u"0");
  XMLNode* point = frame->AppendChild(XMLNode::kElement, u"ptMinPosition");
  point->SetAttribute(u"x", u"0");
  point->SetAttribute(u"y", u"0");
  root->AddComment(u"note");
  XMLNode* mixed = root->AppendChild(XMLNode::kElement, u"Mixed");
  // The text is set before the child is added but is written after it, on a line of its own: the
  // writer puts children first. An element with nothing but text, such as flags, stays on one
  // line.
  mixed->SetText(u"t");
  mixed->AppendChild(XMLNode::kElement, u"Child");
  root->AppendChild(XMLNode::kCData, u"#CDATA")->SetText(u"raw");
  root->AppendChild(XMLNode::kElement, u"ResStrings");
  // Added last, yet written first: the declaration goes to the front of the document whatever is
  // already there.
  doc.AddDeclaration();

  EXPECT_EQ(doc.ToUtf8(),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
            "<configuration>\n"
            "\t<MainFrame>\n"
            "\t\t<flags>0</flags>\n"
            "\t\t<ptMinPosition x=\"0\" y=\"0\" />\n"
            "\t</MainFrame>\n"
            "\t<!--note-->\n"
            "\t<Mixed>\n"
            "\t\t<Child />\n"
            "\t\tt\n"
            "\t</Mixed>\n"
            "\t<![CDATA[raw]]>\n"
            "\t<ResStrings />\n"
            "</configuration>\n");
}

TEST(XmlWriter, EscapesThroughTheTableButKeepsFourDigitReferences) {
  struct Case {
    std::u16string value;
    std::string written;
    std::u16string readBack;
  };
  // A hexadecimal reference of exactly four digits is copied as it stands, so it reads back as the
  // character it names and not as the text that was set. With two digits the ampersand is escaped,
  // and the value comes back unchanged.
  const Case cases[] = {
      {u"a\"b", "a&quot;b", u"a\"b"},
      {u"&\"'<>\n\r\t", "&amp;&quot;&apos;&lt;&gt;&#xA;&#xD;&#x9;", u"&\"'<>\n\r\t"},
      {u"x&#x0041;y", "x&#x0041;y", u"xAy"},
      // Only hexadecimal digits make a reference that is copied: anything
      // else would let a quote through unescaped.
      {u"&#x\"/>;", "&amp;#x&quot;/&gt;;", u"&#x\"/>;"},
      {u"&#x41;", "&amp;#x41;", u"&#x41;"},
  };
  // Each value is checked twice, as written text and after parsing that text again.
  for (const Case& c : cases) {
    XMLDocument doc;
    doc.AppendChild(XMLNode::kElement, u"e")->SetAttribute(u"v", c.value);
    const std::string text = doc.ToUtf8();
    EXPECT_EQ(text, "<e v=\"" + c.written + "\" />\n") << Utf16ToUtf8(c.value);
    XMLDocument back;
    ASSERT_TRUE(back.LoadBytes(text));
    EXPECT_EQ(back.GetRootElement()->FindAttribute(u"v")->value, c.readBack) << text;
  }
}

TEST(XmlParser, ReadsWellFormedInput) {
  struct Case {
    const char* input;
    const char* shape;
  };
  // Leniency that counts as no defect: blank text is dropped and text is trimmed only at its ends;
  // of text split by a child the first run stays; decimal and unknown references are kept as
  // written. References are decoded in comments but not in CDATA. A byte order mark, a DOCTYPE and
  // foreign processing instructions leave no node.
  const Case cases[] = {
      {"<a>  \n\t </a>", "(a)"},
      {"<a>  hello  world \n</a>", "(a[hello  world])"},
      {"<a>first<b/>second</a>", "(a[first](b))"},
      {"<a x = 'single' y=\"double\"/>", "(a{x=single,y=double})"},
      {"<a\tx=\"1\"\n/>", "(a{x=1})"},
      {"<a><b>1</b ></a\n>", "(a(b[1]))"},
      {"<a>&lt;&#65;&#x0042;&unknown;</a>", "(a[<&#65;B&unknown;])"},
      {"<a><!-- c&amp; --><![CDATA[<x>&gt;]]></a>", "(a(#COMMENT[ c& ],#CDATA[<x>>]))"},
      {"<?xml version=\"1.0\" encoding=\"utf-8\" ?><!DOCTYPE a><!--top--><a/>",
       "(xml{version=1.0,encoding=utf-8},#COMMENT[top],a)"},
      {"<a><?skip me?><b/></a>", "(a(b))"},
      {"\xEF\xBB\xBF<a>\xE5\xAE\x8B\xE4\xBD\x93</a>", "(a[\xE5\xAE\x8B\xE4\xBD\x93])"},
      {"<a/><b/>", "(a)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParsedShape(c.input), c.shape) << c.input;
    // A second root is dropped, so the document is not whole.
    EXPECT_EQ(ParsedDefect(c.input), std::string(c.input) == "<a/><b/>" ? XmlDefect::kMalformed : XmlDefect::kNone)
        << c.input;
  }

  // Many attributes, one repeated at the end: it replaces the first value.
  std::string many = "<a";
  for (int i = 0; i < 40; ++i) many += " n" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  XMLDocument doc;
  ASSERT_TRUE(doc.LoadBytes(many + " n3=\"x\" n17='y'/>"));
  // 42 attributes are written and two of them repeat a name, so 40 remain. The unrepeated n39 must
  // keep its own value.
  EXPECT_EQ(doc.GetRootElement()->GetAttributes().size(), 40u);
  EXPECT_EQ(doc.GetRootElement()->FindAttribute(u"n3")->value, u"x");
  EXPECT_EQ(doc.GetRootElement()->FindAttribute(u"n17")->value, u"y");
  EXPECT_EQ(doc.GetRootElement()->FindAttribute(u"n39")->value, u"39");
}

TEST(XmlParser, DropsOnlyTheBrokenSubtree) {
  struct Case {
    const char* input;
    const char* shape;
  };
  // A bad start tag costs that element alone, and parsing goes on at the next tag, even after a
  // quote left open. An end tag that matches an outer element drops the unclosed ones inside it:
  // closing b drops c and keeps b and d. An end tag that matches nothing is skipped. If the root
  // itself is never closed, nothing is left.
  const Case cases[] = {
      {"<a><b x=1/><c/></a>", "(a(c))"},
      {"<a><b x=\"1/><c/></a>", "(a(c))"},
      {"<a><b><c></b><d/></a>", "(a(b,d))"},
      {"<a><b></x></b></a>", "(a(b))"},
      {"<a><b><c>text</c></a>", "(a)"},
      {"<a><b/><c>", ""},
      {"<a><!-- open <b/></a>", ""},
      {"<a></>", ""},
      {"<a><></a>", "(a)"},
      {"<a x=\"1\" x=\"2\"/>", "(a{x=2})"},
      {"", ""},
      {"just text", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParsedShape(c.input), c.shape) << c.input;
    // Whatever was dropped, the document says so; a repeated attribute and
    // no input at all lose nothing.
    const std::string input = c.input;
    const bool whole = input.empty() || input == "<a x=\"1\" x=\"2\"/>";
    EXPECT_EQ(ParsedDefect(input), whole ? XmlDefect::kNone : XmlDefect::kMalformed) << c.input;
  }
  XMLDocument doc;
  // Loading fails when no root element remains: here the root is not closed, and below a comment
  // is all there is.
  EXPECT_FALSE(doc.LoadBytes("<a><b/>"));
  EXPECT_FALSE(doc.LoadBytes("<!-- only a comment -->"));
}

TEST(XmlParser, DropsSubtreesBeyondTheDepthLimit) {
  const int levels = 100000;
  std::string deep;
  for (int i = 0; i < levels; ++i) deep += "<n>";
  for (int i = 0; i < levels; ++i) deep += "</n>";
  XMLDocument doc;
  // Loading still succeeds, since the root survives; only the defect tells that something was
  // dropped.
  ASSERT_TRUE(doc.LoadBytes("<r>" + deep + "<after/></r>"));
  int depth = 0;
  const XMLNode* node = doc.GetRootElement();
  // Follows the first child down and counts the root as level 1, so the deepest node kept is at
  // kMaxDepth exactly.
  while (node) {
    ++depth;
    node = node->GetChildren().empty() ? nullptr : node->GetChildren().front().get();
  }
  EXPECT_EQ(depth, XMLDocument::kMaxDepth);
  // The sibling behind the deep subtree must survive, so the parser has to find the end of what it
  // skips and go on from there.
  EXPECT_NE(doc.SelectNode(u"r\\after"), nullptr);
  EXPECT_EQ(doc.GetDefect(), XmlDefect::kTooDeep);
  // At the limit nothing is dropped.
  std::string atLimit;
  for (int i = 0; i < XMLDocument::kMaxDepth; ++i) atLimit += "<n>";
  for (int i = 0; i < XMLDocument::kMaxDepth; ++i) atLimit += "</n>";
  ASSERT_TRUE(doc.LoadBytes(atLimit));
  // The same document reported kTooDeep before, so each load must reset the defect.
  EXPECT_EQ(doc.GetDefect(), XmlDefect::kNone);
  // One more element around the same input pushes the innermost one over the limit.
  ASSERT_TRUE(doc.LoadBytes("<r>" + atLimit + "</r>"));
  EXPECT_EQ(doc.GetDefect(), XmlDefect::kTooDeep);
  // Unclosed deep input must not recurse either.
  EXPECT_FALSE(doc.LoadBytes(std::string(levels, '<') + "x"));
  std::string open;
  for (int i = 0; i < levels; ++i) open += "<n>";
  // No element is ever closed, the root included, so nothing remains to load.
  EXPECT_FALSE(doc.LoadBytes(open));
}

TEST(XmlNodeTree, SelectsFindsAndRemoves) {
  XMLDocument doc;
  ASSERT_TRUE(doc.LoadBytes("<GridView><Header><Childrens/></Header><header/></GridView>"));
  // An empty path selects the node it is asked of.
  EXPECT_EQ(doc.SelectNode(u""), &doc);
  EXPECT_EQ(doc.SelectNode(u"GridView\\Header\\Childrens")->GetName(), u"Childrens");
  // A leading backslash makes no difference.
  EXPECT_EQ(doc.SelectNode(u"\\GridView\\Header"), doc.SelectNode(u"GridView\\Header"));
  EXPECT_EQ(doc.SelectNode(u"GridView\\Layout"), nullptr);
  // Names are compared with case; Header and header are two different children of this grid.
  EXPECT_EQ(doc.SelectNode(u"GridView\\HEADER"), nullptr);

  XMLNode* grid = doc.GetRootElement();
  // With true a missing child is created and linked to its parent and document. The same call
  // further down finds that node again and adds no second one.
  XMLNode* layout = grid->FindChild(u"Layout", true);
  EXPECT_EQ(layout->GetParent(), grid);
  EXPECT_EQ(layout->GetDocument(), &doc);
  EXPECT_EQ(grid->FindChild(u"Layout", true), layout);
  EXPECT_TRUE(grid->RemoveChild(layout));
  // The document is the grid's parent, not its child, so nothing is removed.
  EXPECT_FALSE(grid->RemoveChild(&doc));
  grid->SetAttribute(u"a", u"1");
  grid->SetAttribute(u"a", u"2");
  EXPECT_EQ(Shape(*grid), "GridView{a=2}(Header(Childrens),header)");
  // Clears attributes and children, but the element keeps its name.
  grid->Clear();
  EXPECT_EQ(Shape(*grid), "GridView");
}

TEST(XmlFiles, SaveWritesUtf8WithDeclarationAndLoadReadsItBack) {
  TempDir dir;
  const fs::path path = dir.Path() / "doc.xml";
  XMLDocument doc;
  doc.AppendChild(XMLNode::kElement, u"Font")->SetAttribute(u"FaceName", u"\u5B8B\u4F53");
  ASSERT_TRUE(doc.Save(path, fs::perms::owner_read | fs::perms::owner_write));
  EXPECT_EQ(ReadFile(path),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Font FaceName=\"\xE5\xAE\x8B\xE4\xBD\x93\" />\n");
  // The mask leaves only the read, write and execute bits for the comparison.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(doc.Save(path));  // the declaration is not added twice
  XMLDocument back;
  ASSERT_TRUE(back.Load(path));
  // The two shapes can only agree because Save put the declaration into the document itself, not
  // just into the file.
  EXPECT_EQ(Shape(back), Shape(doc));
  EXPECT_EQ(Shape(back), "(xml{version=1.0,encoding=utf-8},Font{FaceName=\xE5\xAE\x8B\xE4\xBD\x93})");
  EXPECT_FALSE(back.Load(dir.Path() / "missing.xml"));
  // A failed load also empties the document: the nodes of the successful load before it are gone.
  EXPECT_EQ(back.GetChildren().size(), 0u);
}

TEST(XmlFiles, SaveLeavesAReadOnlyFileAndFolderAlone) {
  TempDir dir;
  // The lambda captures nothing, so that it converts to the plain function pointer; the folder
  // comes in as its argument.
  EXPECT_TRUE(RunUnprivileged(dir.Path(), [](const fs::path& d) {
    const fs::path path = d / "doc.xml";
    { std::ofstream(path) << "<old/>"; }
    // The folder is still writable, so the file could be replaced by renaming another over it.
    // Save has to respect the file's own mode and refuse.
    fs::permissions(path, fs::perms::owner_read);
    XMLDocument doc;
    doc.AppendChild(XMLNode::kElement, u"new");
    const bool fileKept = !doc.Save(path) && ReadFile(path) == "<old/>";
    // Without the write bit no file can be created here; the execute bit stays so that the check
    // for other.xml can still look inside.
    fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec);
    const bool folderKept = !doc.Save(d / "other.xml") && !fs::exists(d / "other.xml");
    // Opens the folder again so that its content can be removed.
    fs::permissions(d, fs::perms::owner_all);
    return fileKept && folderKept;
  }));
}

TEST(XmlFiles, LoadResourceAsksTheInstalledLoader) {
  const std::map<uint32_t, std::string> resources = {
      {101, "<GridView><Header/></GridView>"}, {102, "not xml"}};
  // The loader is shared by all documents and refers to the local map, so it must be taken out
  // before this test returns.
  XMLDocument::SetResourceLoader([&](uint32_t id, std::string& bytes) {
    auto it = resources.find(id);
    if (it == resources.end()) return false;
    bytes = it->second;
    return true;
  });
  XMLDocument doc;
  EXPECT_TRUE(doc.LoadResource(101));
  EXPECT_NE(doc.SelectNode(u"GridView\\Header"), nullptr);
  // The resource is found but holds no element, whereas 103 is refused by the loader itself.
  EXPECT_FALSE(doc.LoadResource(102));
  EXPECT_FALSE(doc.LoadResource(103));
  XMLDocument::SetResourceLoader(nullptr);
  // With no loader installed, an id that loaded before fails as well.
  EXPECT_FALSE(doc.LoadResource(101));
}
