#include "storage/legacy_index.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

namespace legacyindex {
namespace {

using Document = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// What libxml2 reads is bounded: no network, no entities from outside the
// file, no nesting deeper than its default limit, no text node beyond its
// default size; a document type (which could declare entities) is refused.
Document Parse(const std::string& bytes)
{
    Document none(nullptr, xmlFreeDoc);
    if (bytes.size() > kMaxIndexBytes) {
        wxLogError("the index of %zu bytes is larger than %zu bytes: refused", bytes.size(), kMaxIndexBytes);
        return none;
    }
    if (bytes.find("<!DOCTYPE") != std::string::npos) {
        wxLogError("the index declares a document type: refused");
        return none;
    }
    xmlInitParser();
    return Document(xmlReadMemory(bytes.data(), int(bytes.size()), nullptr, "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
                    xmlFreeDoc);
}

wxString Utf8Text(const xmlChar* text)
{
    return text ? wxString::FromUTF8(reinterpret_cast<const char*>(text)) : wxString();
}

wxString Name(const xmlNode* node)
{
    return Utf8Text(node->name);
}

// The element children of node, in order.
std::vector<xmlNode*> Elements(const xmlNode* node)
{
    std::vector<xmlNode*> elements;
    for (xmlNode* child = node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            elements.push_back(child);
    }
    return elements;
}

const xmlNode* Child(const xmlNode* node, const char* name)
{
    for (const xmlNode* child : Elements(node)) {
        if (Name(child) == name)
            return child;
    }
    return nullptr;
}

wxString Content(const xmlNode* node)
{
    if (!node)
        return wxString();
    xmlChar* content = xmlNodeGetContent(node);
    const wxString text = Utf8Text(content);
    xmlFree(content);
    return text;
}

bool Attribute(const xmlNode* node, const char* name, wxString& value)
{
    xmlChar* text = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!text)
        return false;
    value = Utf8Text(text);
    xmlFree(text);
    return true;
}

// An entry without a time stamp takes it from its file name: what follows
// the first comma and the space after it ("Bob, 03 45 PM, ..." gives
// "03 45 PM, ...").
wxString TimestampFromName(const wxString& name)
{
    const size_t comma = name.find(',');
    return comma == wxString::npos ? wxString("Not available") : name.Mid(comma + 2);
}

// A FILEID, or a number in the tag map: a number of 0 or more.
bool ReadNumber(const wxString& text, long& number)
{
    return text.ToLong(&number) && number >= 0;
}

// An entry to add: the first with its FILEID keeps it as its number, a later
// one gets the next free number (and, without an "id" of its own, that as
// its id).
void AddEntry(Entry entry, bool ownId, Index& index)
{
    if (index.entries.count(entry.fileId) == 0) {
        index.entries.emplace(entry.fileId, std::move(entry));
        return;
    }
    const long number = index.nextNumber++;
    wxLogWarning("FILEID %ld is used by more than one entry: %s is imported under the number %ld", entry.fileId,
                 entry.name, number);
    if (!ownId)
        entry.id = wxString::Format("%ld", number);
    index.entries.emplace(number, std::move(entry));
}

void ReadEntries(const xmlNode* map, Index& index)
{
    // The entries with their "id" attributes; numbered once every number
    // of the index is known.
    std::vector<std::pair<Entry, bool>> read;
    for (const xmlNode* element : Elements(map)) {
        Entry entry;
        const wxString fileId = Content(Child(element, "FILEID"));
        entry.name = Content(Child(element, "FILENAME"));
        const xmlNode* timestamp = Child(element, "TIMESTAMP");
        entry.timestamp = timestamp ? Content(timestamp) : TimestampFromName(entry.name);
        entry.duration = DurationText(Content(Child(element, "DURATION")));
        wxLogDebug("FILEID: id %s, name %s", fileId, entry.name);
        if (!ReadNumber(fileId, entry.fileId)) {
            wxLogWarning("wrong id, discarding entry");
            continue;
        }
        const bool ownId = Attribute(element, "id", entry.id);
        if (!ownId)
            entry.id = fileId;
        entry.ext = Content(Child(element, "FILEEXT"));
        entry.path = Content(Child(element, "FILEPATH"));
        entry.uploaded = Child(element, "UPLOADED") != nullptr;
        entry.userHandle = Content(Child(element, "USERHANDLE"));
        long own = 0;
        const long highest = ReadNumber(entry.id, own) ? std::max(own, entry.fileId) : entry.fileId;
        index.nextNumber = std::max(index.nextNumber, highest + 1);
        read.emplace_back(std::move(entry), ownId);
    }
    for (auto& [entry, ownId] : read)
        AddEntry(std::move(entry), ownId, index);
}

void ReadTags(const xmlNode* map, Index& index)
{
    for (const xmlNode* element : Elements(map)) {
        wxString tag;
        if (!Attribute(element, "id", tag)) {
            wxLogWarning("wrong tagmap entry, discarding");
            continue;
        }
        const wxString list = Content(element);
        wxLogDebug("TAGMAP: tag %s filelist %s", tag, list);
        std::vector<long> numbers;
        for (const wxString& piece : wxStringTokenize(list, ",")) {
            long number = 0;
            if (ReadNumber(piece, number))
                numbers.push_back(number);
            else
                wxLogWarning("wrong id in tagmap, ignoring");
        }
        if (numbers.empty()) {
            wxLogWarning("empty id array, discarding entry");
            continue;
        }
        auto place = std::find_if(index.tags.begin(), index.tags.end(),
                                  [&tag](const auto& known) { return known.first == tag; });
        if (place == index.tags.end())
            place = index.tags.insert(index.tags.end(), {tag, {}});
        place->second.insert(place->second.end(), numbers.begin(), numbers.end());
    }
}

// A number of a duration text; 0 when it is none, or too large to be one.
long long DurationPart(const std::vector<wxString>& words, size_t position)
{
    constexpr long long kLargest = 1000000000000LL;
    long long value = 0;
    if (position >= words.size() || !words[position].ToLongLong(&value) || value > kLargest || value < -kLargest)
        return 0;
    return value;
}

}  // namespace

wxString DurationText(const wxString& text)
{
    long seconds = 0;
    if (text.ToLong(&seconds))
        return text;
    const wxArrayString split = wxSplit(text, ' ', '\0');
    const std::vector<wxString> words(split.begin(), split.end());
    if (words.size() < 2)
        return text;
    long long total = 0;
    if (words[1] == "hours,")
        total = DurationPart(words, 0) * 3600 + DurationPart(words, 2) * 60 + DurationPart(words, 4);
    else if (words[1] == "minutes,")
        total = DurationPart(words, 0) * 60 + DurationPart(words, 2);
    else if (words[1] == "seconds")
        total = DurationPart(words, 0);
    else
        return text;
    return wxString::Format("%lld", total);
}

ReadResult ReadIndex(const std::string& bytes, Index& index)
{
    const Document document = Parse(bytes);
    if (!document)
        return ReadResult::NotLoaded;
    const xmlNode* root = xmlDocGetRootElement(document.get());
    if (!root || Name(root) != "QMXINDEX")
        return ReadResult::NotAnIndex;
    for (const xmlNode* child : Elements(root)) {
        if (Name(child) == "FILEIDMAP")
            ReadEntries(child, index);
        else if (Name(child) == "TAGMAP")
            ReadTags(child, index);
    }
    return ReadResult::Read;
}

ImportedLibrary LibraryOf(const Index& index, const wxString& key)
{
    // Each FILEID's tags, in the tag map's order, each once; made in one
    // pass, as a large library has as many tag entries as recordings.
    std::map<long, std::vector<size_t>> tagsOf;
    for (size_t tag = 0; tag < index.tags.size(); ++tag) {
        for (const long number : index.tags[tag].second) {
            std::vector<size_t>& tags = tagsOf[number];
            if (std::find(tags.begin(), tags.end(), tag) == tags.end())
                tags.push_back(tag);
        }
    }
    ImportedLibrary library;
    library.nextFreeId = index.nextNumber;
    library.key = key;
    for (const auto& [number, entry] : index.entries) {
        ImportedRecord record;
        record.id = entry.id;
        record.file = wxFileName(entry.path, entry.name, entry.ext.empty() ? wxString("mp3") : entry.ext);
        const auto tags = tagsOf.find(entry.fileId);
        if (tags != tagsOf.end()) {
            for (const size_t tag : tags->second)
                record.tags += (record.tags.empty() ? "" : ", ") + index.tags[tag].first;
        }
        record.userHandle = entry.userHandle;
        record.timestamp = entry.timestamp;
        if (!entry.duration.ToLong(&record.duration))
            record.duration = 0;
        record.uploaded = entry.uploaded;
        library.records.push_back(record);
    }
    return library;
}

wxString IndexKey(const std::string& bytes)
{
    // FNV-1a: enough to tell one index from another, and the same on every
    // machine and version.
    unsigned long long hash = 14695981039346656037ULL;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ULL;
    }
    return wxString::Format("index.xml %zu bytes fnv1a64 %016llx", bytes.size(), hash);
}

}  // namespace legacyindex

namespace {

// The file's bytes; false (logged) when it cannot be read or is larger than
// an index can be.
bool ReadIndexFile(const wxString& path, std::string& bytes)
{
    std::ifstream file(path.fn_str(), std::ios::binary);
    if (!file)
        return false;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0 || size_t(size) > legacyindex::kMaxIndexBytes) {
        wxLogError("the index file %s is larger than %zu bytes: refused", path, legacyindex::kMaxIndexBytes);
        return false;
    }
    bytes.resize(size_t(size));
    file.seekg(0);
    return bool(file.read(bytes.data(), size));
}

wxString FileIn(const wxString& folder, const char* name)
{
    return wxFileName(folder, name).GetFullPath();
}

}  // namespace

QMXIndexer::QMXIndexer(QMXDB& db, IndexerHost host) : m_db(db), m_host(std::move(host)) {}

int QMXIndexer::Init()
{
    if (wxFileExists(FileIn(m_host.recordDir, "index.xml")) && !MoveFromRecordingsFolder())
        return Fail("could not load index file");
    const wxString file = FileIn(m_host.dataFolder, "index.xml");
    if (!wxFileExists(file))
        return 0;
    std::string bytes;
    legacyindex::Index index;
    if (!ReadIndexFile(file, bytes))
        return Fail("could not load index file");
    switch (legacyindex::ReadIndex(bytes, index)) {
    case legacyindex::ReadResult::NotLoaded: return Fail("could not load index file");
    case legacyindex::ReadResult::NotAnIndex: return Fail("corrupt index file");
    case legacyindex::ReadResult::Read: break;
    }
    // One transaction: a failure leaves the table as it was and the index
    // in place for the next start; a success records the index as imported.
    const int imported = m_db.ImportRecords(legacyindex::LibraryOf(index, legacyindex::IndexKey(bytes)));
    if (imported < 0)
        return Fail("export to db failed");
    if (imported > 0)
        wxLogWarning("the index %s was imported before; it is only renamed now", file);
    wxCopyFile(file, FileIn(m_host.dataFolder, "index_old.xml"), true);
    wxRemoveFile(file);
    wxLogMessage("migraded index to db");
    return 0;
}

bool QMXIndexer::MoveFromRecordingsFolder()
{
    const wxString source = FileIn(m_host.recordDir, "index.xml");
    wxCopyFile(source, FileIn(m_host.recordDir, "index_backup.xml"), true);
    wxLogMessage("backed up old index file before migrating");
    std::string bytes;
    if (!ReadIndexFile(source, bytes))
        return false;
    const auto document = legacyindex::Parse(bytes);
    if (!document)
        return false;
    // Entries of the oldest index name no folder: theirs is this one.
    const std::string folder(m_host.recordDir.utf8_str());
    const xmlNode* root = xmlDocGetRootElement(document.get());
    const std::vector<xmlNode*> maps = root ? legacyindex::Elements(root) : std::vector<xmlNode*>();
    if (!maps.empty()) {
        for (xmlNode* entry : legacyindex::Elements(maps.front()))
            xmlNewTextChild(entry, nullptr, reinterpret_cast<const xmlChar*>("FILEPATH"),
                            reinterpret_cast<const xmlChar*>(folder.c_str()));
    }
    // Written beside its place and renamed into it: the index in the data
    // folder is either the new one whole or not there.
    const wxString target = FileIn(m_host.dataFolder, "index.xml");
    const wxString written = target + ".new";
    if (xmlSaveFormatFileEnc(written.fn_str(), document.get(), "UTF-8", 1) < 0
        || !wxRenameFile(written, target, true)) {
        wxLogError("could not write %s", target);
        if (wxFileExists(written))
            wxRemoveFile(written);
        return false;
    }
    wxRemoveFile(source);
    return true;
}

int QMXIndexer::Fail(const char* logLine)
{
    wxLogError("%s", logLine);
    if (m_host.showLoadError)
        m_host.showLoadError();
    return -1;
}
