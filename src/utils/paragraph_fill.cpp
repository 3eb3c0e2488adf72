#include "utils/paragraph_fill.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "utils/marker_tree.h"
#include "utils/text_utils.h"

namespace quernly {

namespace {

constexpr std::uint32_t kNil = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kNoEntry = MarkerTree::kNone;

// The characters a text element cannot hold: written as elements of their own.
bool is_special(char c) { return c == '\t' || c == '\n' || c == '\r'; }

std::uint64_t count_closes(std::string_view text) { return count_byte(text, '}'); }

std::uint64_t count_specials(std::string_view text) {
  return count_byte(text, '\t') + count_byte(text, '\n') + count_byte(text, '\r');
}

// Cuts `text` into pieces: a piece begins at every "{", and each tab, line
// feed and carriage return is a piece of its own. Calls piece(offset, size).
// The next of each of the four bytes is found with memchr, so that text
// between them is passed over many bytes at a time.
template <class F>
void for_each_piece(std::string_view text, F&& piece) {
  static constexpr char kStarts[] = {'{', '\t', '\n', '\r'};
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  auto find = [end](char c, const char* from) {
    const void* at = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return at ? static_cast<const char*>(at) : end;
  };
  const char* next[4];
  for (int k = 0; k < 4; ++k) next[k] = find(kStarts[k], begin);
  std::size_t from = 0;
  for (;;) {
    int k = 0;
    for (int j = 1; j < 4; ++j) {
      if (next[j] < next[k]) k = j;
    }
    if (next[k] == end) break;
    const auto i = static_cast<std::size_t>(next[k] - begin);
    if (i > from) piece(from, i - from);
    if (kStarts[k] == '{') {
      from = i;
    } else {
      piece(i, 1);
      from = i + 1;
    }
    next[k] = find(kStarts[k], next[k] + 1);
  }
  if (text.size() > from) piece(from, text.size() - from);
}

}  // namespace

// The paragraph's text is held as a list of nodes, each a stretch of bytes
// of the template's text or of a value, owned by the piece of text (an
// "atom": a text element, a tab, a break) it stands in. Every "{" begins a
// node of its own and is a "handle": the place where a marker text can
// stand. For each handle the smallest entry whose marker text stands there
// and whose turn has not come waits in a queue; an entry's turn takes its
// handles in text order (by their labels, kept in order as handles come and
// go), replaces the occurrences and reads again only the handles whose
// marker texts a replacement can have changed: those of the value, and
// those before it whose reading reaches into it, each once, when the turn's
// replacements are done. A handle keeps the length from its "{" to the
// first "}" after it, so that reading it again looks for no "}" it has
// passed before. Each atom keeps what
// replace_in_paragraph would do with its element at the end of each turn:
// rewrite it in place, take it out, or split it at the tabs and breaks a
// value brought in; the elements are written once, when the paragraph is
// done.
class ParagraphFill::Impl {
 public:
  explicit Impl(const std::vector<MarkerReplacement>& entries)
      : entries_(entries), tree_(entries), far_(tree_.longest() + 1), values_(entries.size()) {}

  void fill(docx::Document& document, pugi::xml_node paragraph, std::string& text, const BeforeTurn& before_turn,
            std::vector<std::size_t>& left) {
    document_ = &document;
    // The marker texts that stand in the paragraph as the template has it,
    // read from its text: a paragraph that holds none of them stays as it is.
    initial_.clear();
    // The first "}" after pos, found once for all the "{" before it (a "{"
    // stands at pos, so one at pos or before is yet to be found).
    std::size_t close = 0;
    for (std::size_t pos = text.find('{'); pos != std::string::npos; pos = text.find('{', pos + 1)) {
      if (close != std::string::npos && close <= pos) close = text.find('}', pos);
      TextReader reader{std::string_view(text).substr(pos), close == std::string::npos ? close : close - pos};
      const std::size_t e = smallest_match(reader, 0);
      if (e != kNoEntry) initial_.emplace_back(pos, e);
    }
    if (initial_.empty()) return;
    load(paragraph);
    std::size_t k = 0;
    for (std::uint32_t h = handles_[kHeadHandle].next; h != kTailHandle && k < initial_.size(); h = handles_[h].next) {
      if (nodes_[handles_[h].node].data - source_.data() != static_cast<std::ptrdiff_t>(initial_[k].first)) continue;
      queue(h, initial_[k].second);
      ++k;
    }
    while (!records_.empty()) turn(text, before_turn, left);
    write(text);
    clear();
  }

 private:
  struct Node {
    const char* data = nullptr;
    std::size_t size = 0;
    std::uint32_t prev = kNil;
    std::uint32_t next = kNil;
    std::uint32_t atom = kNil;
    std::uint32_t handle = kNil;  // the handle whose "{" begins the node
  };
  static constexpr std::uint32_t kHead = 0;  // nodes before and after the text
  static constexpr std::uint32_t kTail = 1;

  struct Handle {
    std::uint32_t node = kNil;
    std::uint32_t prev = kNil;  // the live handles, in text order
    std::uint32_t next = kNil;
    std::uint32_t version = 0;  // a record of another version is stale
    std::uint32_t stamp = 0;    // the turn whose occurrence takes it out
    std::uint32_t walked = 0;   // the turn that looked back past it from a replacement
    std::uint32_t pending = 0;  // the turn at whose end it is read again
    bool alive = false;
    bool waiting = false;          // its newest record is in the queue
    std::uint64_t label = 0;       // ordered as the handles are
    std::uint64_t seg_size = 0;    // bytes from its "{" (the head: the text's start) to the next handle
    std::uint64_t seg_closes = 0;  // "}" among them
    // The length of its first segment, from its "{" to the first "}" after
    // it, or far_ where that is longer than any marker text or there is none.
    std::uint64_t first_segment = 0;
  };
  static constexpr std::uint32_t kHeadHandle = 0;  // stands before the text: its segment is the text before any "{"
  static constexpr std::uint32_t kTailHandle = 1;
  static constexpr std::uint64_t kTopLabel = std::uint64_t{1} << 62;

  enum class Kind : unsigned char { Text, Tab, Break, Other };
  struct Atom {
    pugi::xml_node element;    // its element while the template's stands; null for one the fill makes
    pugi::xml_node anchor;     // the template's element in whose place it stands
    pugi::xml_node container;  // the paragraph or the hyperlink
    std::uint64_t size = 0;
    std::uint64_t specials = 0;  // tabs, line feeds and carriage returns in it
    std::uint32_t first = kNil;  // its nodes, which follow one another
    std::uint32_t last = kNil;
    std::uint32_t touched = 0;  // the last turn that changed it
    Kind kind = Kind::Text;
    bool edited = false;             // the template's element is rewritten in place
    bool preserve = false;           // its element keeps its white space
    bool template_specials = false;  // tabs or breaks that the template wrote as characters
  };

  struct Record {
    std::uint32_t entry;
    std::uint32_t handle;
    std::uint32_t version;
    bool operator>(const Record& other) const { return entry > other.entry; }
  };

  // An entry's value as the fill writes it: cut into pieces like the text,
  // with the extent of each "{"'s segment.
  struct Value {
    bool ready = false;
    std::string read_back;  // when it differs from the value: a carriage return reads as a line feed
    std::string_view text;
    struct Piece {
      std::size_t offset;
      std::size_t size;
    };
    std::vector<Piece> pieces;
    struct Segment {
      std::uint64_t size = 0;
      std::uint64_t closes = 0;
    };
    Segment before_brace;             // the text before its first "{"
    std::vector<Segment> from_brace;  // from each "{" to the next, or to its end
    std::uint64_t closes = 0;
    std::uint64_t specials = 0;
  };

  // Reads the text forward from a node's start for MarkerTree::match: the
  // node's own bytes where they are enough, else copies of as many as the
  // reading needs.
  class Reader {
   public:
    // `first_segment`: the length of the text from the start to its first
    // "}" (or more than any reach, where there is none).
    Reader(const std::vector<Node>& nodes, std::uint32_t start, std::uint64_t first_segment, std::string& buffer)
        : nodes_(nodes),
          first_(nodes[start].data, nodes[start].size),
          next_(nodes[start].next),
          first_segment_(first_segment),
          buffer_(buffer) {}

    std::size_t find_close(std::size_t pos, std::size_t reach) {
      if (pos == 0) return first_segment_ <= reach ? first_segment_ - 1 : std::string_view::npos;
      const std::size_t limit =
          reach > std::numeric_limits<std::size_t>::max() - pos ? std::numeric_limits<std::size_t>::max() : pos + reach;
      for (;;) {
        const std::string_view bytes = view();
        const std::size_t end = std::min(bytes.size(), limit);
        if (pos < end) {
          if (const void* found = std::memchr(bytes.data() + pos, '}', end - pos)) {
            return static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
          }
          pos = end;
        }
        if (end >= limit || !more(std::min(limit, std::max(2 * bytes.size(), bytes.size() + 256)))) {
          return std::string_view::npos;
        }
      }
    }

    std::string_view segment(std::size_t pos, std::size_t size) {
      while (view().size() < pos + size && more(pos + size)) {
      }
      return view().substr(pos, size);
    }

   private:
    std::string_view view() const { return direct_ ? first_ : std::string_view(buffer_); }

    // Reads on until `wanted` bytes are there or the text ends; false when
    // nothing more was read.
    bool more(std::size_t wanted) {
      if (direct_) {
        buffer_.assign(first_);
        direct_ = false;
      }
      const std::size_t had = buffer_.size();
      while (buffer_.size() < wanted && next_ != kTail) {
        const Node& node = nodes_[next_];
        const std::size_t take = std::min(node.size - offset_, wanted - buffer_.size());
        buffer_.append(node.data + offset_, take);
        offset_ += take;
        if (offset_ == node.size) {
          next_ = node.next;
          offset_ = 0;
        }
      }
      return buffer_.size() > had;
    }

    const std::vector<Node>& nodes_;
    std::string_view first_;
    std::uint32_t next_;
    std::uint64_t first_segment_;
    std::size_t offset_ = 0;
    std::string& buffer_;
    bool direct_ = true;
  };

  // Reads a text that lies whole in memory, for MarkerTree::match.
  struct TextReader {
    std::string_view text;
    std::size_t first_close;  // of the text, or npos
    std::string_view segment(std::size_t pos, std::size_t size) const { return text.substr(pos, size); }
    std::size_t find_close(std::size_t pos, std::size_t reach) const {
      if (pos == 0) return first_close < reach ? first_close : std::string_view::npos;
      const std::size_t end = text.size() - pos < reach ? text.size() : pos + reach;
      if (pos >= end) return std::string_view::npos;
      const void* found = std::memchr(text.data() + pos, '}', end - pos);
      return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : std::string_view::npos;
    }
  };

  // Room for `more` elements after the ones `v` holds: half as much again
  // where that is more, so that many small values do not each move it.
  template <class V>
  static void reserve_more(V& v, std::size_t more) {
    if (v.capacity() - v.size() >= more) return;
    v.reserve(std::max(v.size() + more, v.capacity() + v.capacity() / 2));
  }

  // ---- nodes

  std::uint32_t new_node() {
    if (!free_nodes_.empty()) {
      const std::uint32_t n = free_nodes_.back();
      free_nodes_.pop_back();
      nodes_[n] = Node{};
      return n;
    }
    nodes_.emplace_back();
    return static_cast<std::uint32_t>(nodes_.size() - 1);
  }

  void link_after(std::uint32_t at, std::uint32_t n) {
    Node& node = nodes_[n];
    node.prev = at;
    node.next = nodes_[at].next;
    nodes_[node.next].prev = n;
    nodes_[at].next = n;
  }

  void unlink(std::uint32_t n) {
    const Node& node = nodes_[n];
    nodes_[node.prev].next = node.next;
    nodes_[node.next].prev = node.prev;
    free_nodes_.push_back(n);
  }

  // ---- handles

  std::uint32_t new_handle() {
    if (!free_handles_.empty()) {
      const std::uint32_t h = free_handles_.back();
      free_handles_.pop_back();
      const std::uint32_t version = handles_[h].version;
      handles_[h] = Handle{};
      handles_[h].version = version;
      return h;
    }
    handles_.emplace_back();
    return static_cast<std::uint32_t>(handles_.size() - 1);
  }

  // Links the handles `xs` in after `a`, in their order, with labels evenly
  // spaced between a's and the next one's. Where there is no room for them,
  // the labels around `a` are spread out first, over the smallest aligned
  // range of labels that holds them and the new ones thinly enough, leaving
  // the room after `a`. The ranges grow by doubling and may be fuller the
  // larger they are, so that spreading costs a logarithm of the handles per
  // new one, over the inserts.
  void insert_handles_after(std::uint32_t a, const std::vector<std::uint32_t>& xs) {
    const std::uint64_t count = xs.size();
    if (handles_[handles_[a].next].label - handles_[a].label <= count) make_room_after(a, count);
    const std::uint32_t b = handles_[a].next;
    const std::uint64_t step = (handles_[b].label - handles_[a].label) / (count + 1);
    std::uint32_t previous = a;
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint32_t x = xs[k];
      handles_[x].label = handles_[a].label + step * (k + 1);
      handles_[x].prev = previous;
      handles_[x].next = b;
      handles_[previous].next = x;
      previous = x;
    }
    handles_[b].prev = previous;
  }

  // The head and the tail keep their labels (0 and kTopLabel): the ranges
  // lie between them, and where `a` is the head, the room is made at the
  // start of the range after it.
  void make_room_after(std::uint32_t a, std::uint64_t room) {
    const bool at_head = a == kHeadHandle;
    for (int bits = 1; bits < 62; ++bits) {
      const std::uint64_t size = std::uint64_t{1} << bits;
      const std::uint64_t base = handles_[a].label & ~(size - 1);
      const std::uint64_t low = std::max<std::uint64_t>(base, 1);
      const std::uint64_t high = base + size;  // not included
      // The handles whose labels lie in the range, from `first` on.
      std::uint32_t first = at_head ? handles_[a].next : a;
      std::uint64_t count = at_head ? 0 : 1;
      while (!at_head && handles_[first].prev != kHeadHandle && handles_[handles_[first].prev].label >= low) {
        first = handles_[first].prev;
        ++count;
      }
      for (std::uint32_t h = handles_[a].next; h != kTailHandle && handles_[h].label < high; h = handles_[h].next) {
        ++count;
      }
      // Thin enough: a share of the range that shrinks as the range grows.
      const std::uint64_t labels = count + room;
      if (static_cast<double>(labels + 1) > std::pow(4.0 / 3.0, bits) || (high - low) / (labels + 1) < 2) continue;
      relabel(first, count, low, high, a, room);
      return;
    }
    std::uint64_t count = 0;
    for (std::uint32_t h = handles_[kHeadHandle].next; h != kTailHandle; h = handles_[h].next) ++count;
    relabel(handles_[kHeadHandle].next, count, 1, kTopLabel, a, room);
  }

  // Gives `count` handles from `first` on labels spread evenly over [low,
  // high), with `room` labels left free after handle `a` (before `first`
  // where `a` is the head).
  void relabel(std::uint32_t first, std::uint64_t count, std::uint64_t low, std::uint64_t high, std::uint32_t a,
               std::uint64_t room) {
    const std::uint64_t step = (high - low) / (count + room + 1);
    std::uint64_t slot = a == kHeadHandle ? room : 0;
    std::uint32_t h = first;
    for (std::uint64_t k = 0; k < count; ++k, h = handles_[h].next) {
      handles_[h].label = low + step * slot++;
      if (h == a) slot += room;
    }
  }

  // Reads the marker texts that stand at handle `h` and queues it for the
  // smallest entry from `from` on among them.
  void rematch(std::uint32_t h, std::size_t from) {
    Reader reader(nodes_, handles_[h].node, handles_[h].first_segment, read_buffer_);
    queue(h, smallest_match(reader, from));
  }

  // Handle `h` is read again at the end of the turn, once however many
  // replacements of the turn reach it.
  void reread(std::uint32_t h) {
    if (handles_[h].pending == turn_) return;
    handles_[h].pending = turn_;
    pending_.push_back(h);
  }

  // At the end of a turn: the first segments of the handles to read again,
  // each worked out from its own segment or from the next handle's first
  // segment (which is either settled already or unchanged by the turn),
  // then their marker texts, for the entries after `e`.
  void reread_pending(std::size_t e) {
    for (const std::uint32_t h : pending_) {
      if (!handles_[h].alive || handles_[h].pending != turn_) continue;
      chain_.clear();
      for (std::uint32_t x = h;; x = handles_[x].next) {
        chain_.push_back(x);
        const Handle& handle = handles_[x];
        if (handle.seg_closes > 0 || handle.seg_size >= far_) break;
        const std::uint32_t next = handle.next;
        if (next == kTailHandle || handles_[next].pending != turn_ || !handles_[next].alive) break;
      }
      for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
        Handle& handle = handles_[*it];
        if (handle.seg_closes > 0) {
          handle.first_segment = close_in_segment(*it);
        } else if (handle.seg_size >= far_) {
          handle.first_segment = far_;
        } else {
          handle.first_segment = std::min(far_, handle.seg_size + handles_[handle.next].first_segment);
        }
        handle.pending = 0;
        rematch(*it, e + 1);
      }
    }
    pending_.clear();
  }

  // The length from handle h's "{" to the first "}" of its segment, which
  // holds one; far_ where that is further than any marker text is long.
  std::uint64_t close_in_segment(std::uint32_t h) const {
    std::uint64_t offset = 0;
    for (std::uint32_t n = handles_[h].node; n != kTail && offset < far_; n = nodes_[n].next) {
      const Node& node = nodes_[n];
      if (const void* found = node.size > 0 ? std::memchr(node.data, '}', node.size) : nullptr) {
        return std::min(far_, offset + static_cast<std::uint64_t>(static_cast<const char*>(found) - node.data) + 1);
      }
      offset += node.size;
    }
    return far_;
  }

  // The smallest entry from `from` on whose marker text stands at the start
  // of what `reader` reads, or kNoEntry.
  template <class Text>
  std::size_t smallest_match(Text& reader, std::size_t from) const {
    std::size_t best = kNoEntry;
    tree_.match(reader, [&](std::size_t e) {
      for (; e != kNoEntry && e < best; e = tree_.next_of_same_text(e)) {
        if (e >= from) {
          best = e;
          break;
        }
      }
    });
    return best;
  }

  // Handle `h` waits for entry `e` (none: for no entry); whatever it waited
  // for before is forgotten.
  void queue(std::uint32_t h, std::size_t e) {
    Handle& handle = handles_[h];
    forget(handle);
    if (e == kNoEntry) return;
    records_.push_back(Record{static_cast<std::uint32_t>(e), h, handle.version});
    std::push_heap(records_.begin(), records_.end(), std::greater<>());
    handle.waiting = true;
    ++waiting_;
  }

  // Whatever the handle waited for is forgotten: its record is stale.
  void forget(Handle& handle) {
    ++handle.version;
    if (!handle.waiting) return;
    handle.waiting = false;
    --waiting_;
  }

  // Stale records are dropped once they outnumber the live ones, so the
  // queue follows the handles rather than the rereads.
  void drop_stale_records() {
    if (records_.size() <= 2 * waiting_ + 1024) return;
    std::erase_if(records_, [&](const Record& record) {
      const Handle& handle = handles_[record.handle];
      return !handle.alive || !handle.waiting || handle.version != record.version;
    });
    std::make_heap(records_.begin(), records_.end(), std::greater<>());
  }

  // ---- values

  const Value& value_of(std::size_t e) {
    Value& value = values_[e];
    if (value.ready) return value;
    value.ready = true;
    const std::string& raw = entries_[e].value;
    if (raw.find('\r') != std::string::npos) {
      value.read_back = raw;
      std::replace(value.read_back.begin(), value.read_back.end(), '\r', '\n');
      value.text = value.read_back;
    } else {
      value.text = raw;
    }
    const std::string_view text = value.text;
    for_each_piece(text, [&](std::size_t offset, std::size_t size) { value.pieces.push_back({offset, size}); });
    value.closes = count_closes(text);
    value.specials = count_specials(text);
    std::size_t brace = text.find('{');
    value.before_brace = {std::min(brace, text.size()), count_closes(text.substr(0, brace))};
    while (brace != std::string_view::npos) {
      const std::size_t next = text.find('{', brace + 1);
      const std::string_view segment = text.substr(brace, next == std::string_view::npos ? next : next - brace);
      value.from_brace.push_back({segment.size(), count_closes(segment)});
      brace = next;
    }
    return value;
  }

  // ---- the paragraph as the template has it

  void load(pugi::xml_node paragraph) {
    document_->read_atoms(paragraph, template_atoms_, source_);
    const std::size_t braces_in_text = count_byte(source_, '{');
    // Nodes taken out by a replacement are reused for its value's.
    nodes_.reserve(2 + template_atoms_.size() + braces_in_text);
    handles_.reserve(2 + braces_in_text);
    records_.reserve(initial_.size());
    atoms_.reserve(template_atoms_.size());
    nodes_.assign(2, Node{});
    nodes_[kHead].next = kTail;
    nodes_[kTail].prev = kHead;
    handles_.assign(2, Handle{});
    handles_[kHeadHandle].next = kTailHandle;
    handles_[kTailHandle].prev = kHeadHandle;
    handles_[kTailHandle].label = kTopLabel;
    std::vector<std::size_t>& braces = brace_offsets_;
    braces.clear();
    for (const docx::Document::Atom& piece : template_atoms_) {
      const auto id = static_cast<std::uint32_t>(atoms_.size());
      Atom atom;
      atom.element = piece.node;
      atom.anchor = piece.node;
      atom.container = piece.container;
      atom.kind = piece.is_text ? Kind::Text : Kind::Other;
      atom.size = piece.end - piece.start;
      const std::string_view text = std::string_view(source_).substr(piece.start, atom.size);
      atom.specials = count_specials(text);
      atom.template_specials = piece.is_text && atom.specials > 0;
      auto add = [&](std::size_t offset, std::size_t size) {
        const std::uint32_t n = new_node();
        nodes_[n].data = source_.data() + piece.start + offset;
        nodes_[n].size = size;
        nodes_[n].atom = id;
        link_after(nodes_[kTail].prev, n);
        if (size > 0 && nodes_[n].data[0] == '{') {
          const std::uint32_t h = new_handle();
          handles_[h].node = n;
          handles_[h].alive = true;
          nodes_[n].handle = h;
          const std::uint32_t last = handles_[kTailHandle].prev;
          handles_[h].prev = last;
          handles_[h].next = kTailHandle;
          handles_[last].next = h;
          handles_[kTailHandle].prev = h;
          braces.push_back(piece.start + offset);
        }
        if (size > 0) {
          if (atom.first == kNil) atom.first = n;
          atom.last = n;
        }
      };
      if (text.empty() || !piece.is_text) {
        add(0, text.size());
      } else {
        for_each_piece(text, add);
      }
      atoms_.push_back(atom);
    }
    // The segments between handles and their labels, evenly spread.
    const std::uint64_t step = kTopLabel / (braces.size() + 1);
    std::size_t k = 0;
    std::size_t from = 0;
    std::size_t close = 0;  // the first "}" after `from`, as in fill()
    for (std::uint32_t h = kHeadHandle; h != kTailHandle; h = handles_[h].next, ++k) {
      const std::size_t to = k < braces.size() ? braces[k] : source_.size();
      handles_[h].label = step * k;
      handles_[h].seg_size = to - from;
      handles_[h].seg_closes = count_closes(std::string_view(source_).substr(from, to - from));
      if (close != std::string::npos && close <= from) close = source_.find('}', from);
      handles_[h].first_segment = close == std::string::npos ? far_ : std::min<std::uint64_t>(close - from + 1, far_);
      from = to;
    }
    handles_[kTailHandle].first_segment = far_;
  }

  // ---- one entry's turn

  void turn(std::string& text, const BeforeTurn& before_turn, std::vector<std::size_t>& left) {
    const std::size_t e = records_.front().entry;
    batch_.clear();
    while (!records_.empty() && records_.front().entry == e) {
      const Record record = records_.front();
      std::pop_heap(records_.begin(), records_.end(), std::greater<>());
      records_.pop_back();
      Handle& handle = handles_[record.handle];
      if (handle.alive && handle.version == record.version) {
        forget(handle);
        batch_.push_back(record.handle);
      }
    }
    if (batch_.empty()) return;
    ++turn_;
    std::sort(batch_.begin(), batch_.end(),
              [&](std::uint32_t a, std::uint32_t b) { return handles_[a].label < handles_[b].label; });

    // The occurrences, left to right without overlap: an occurrence that
    // crosses the boundary of a hyperlink is left, and the next one may
    // begin inside it.
    const std::string_view search = entries_[e].search;
    accepted_.clear();
    bool across_links = false;
    for (const std::uint32_t h : batch_) {
      if (handles_[h].stamp == turn_) continue;  // inside an occurrence on its left
      inside_.clear();
      bool one_container = true;
      if (!stands_at(h, search, one_container)) continue;
      if (!one_container) {
        across_links = true;
        continue;
      }
      accepted_.push_back(h);
      for (const std::uint32_t inner : inside_) handles_[inner].stamp = turn_;
    }
    if (!accepted_.empty() && before_turn) {
      try {
        before_turn(e, accepted_.size());
      } catch (...) {
        write(text);
        clear();
        throw;
      }
    }
    if (across_links) left.push_back(e);
    for (const std::uint32_t h : accepted_) replace(h, e);
    // The handles whose occurrences were left wait for the next entries.
    for (const std::uint32_t h : batch_) {
      if (handles_[h].alive) reread(h);
    }
    reread_pending(e);
    drop_stale_records();
    end_turn();
  }

  // Whether `search` stands in the text at handle `h`; `one_container` is
  // cleared when its characters lie in more than one container, and
  // `inside_` receives the other handles it covers.
  bool stands_at(std::uint32_t h, std::string_view search, bool& one_container) {
    std::uint32_t n = handles_[h].node;
    const pugi::xml_node container = atoms_[nodes_[n].atom].container;
    std::size_t matched = 0;
    while (matched < search.size()) {
      if (n == kTail) return false;
      const Node& node = nodes_[n];
      if (node.size > 0) {
        const std::size_t take = std::min(node.size, search.size() - matched);
        if (std::memcmp(node.data, search.data() + matched, take) != 0) return false;
        if (atoms_[node.atom].container != container) one_container = false;
        if (node.handle != kNil && matched > 0) inside_.push_back(node.handle);
        matched += take;
      }
      n = node.next;
    }
    return true;
  }

  void touch(std::uint32_t a) {
    if (atoms_[a].touched == turn_) return;
    atoms_[a].touched = turn_;
    touched_.push_back(a);
  }

  // Replaces the occurrence of entry `e`'s marker text at handle `h`: the
  // value goes into the atom where the occurrence begins, in its place; the
  // rest of the occurrence is cut from the atoms it spans.
  void replace(std::uint32_t h, std::size_t e) {
    const std::string_view search = entries_[e].search;
    const Value& value = value_of(e);
    const std::uint32_t start = handles_[h].node;
    const std::uint32_t a = nodes_[start].atom;
    const std::uint32_t before = nodes_[start].prev;
    const std::uint32_t p1 = handles_[h].prev;
    const std::uint64_t p1_size = handles_[p1].seg_size;
    const std::uint64_t p1_closes = handles_[p1].seg_closes;

    std::uint32_t n = start;
    std::size_t taken = 0;
    std::uint32_t last_handle = h;
    std::size_t last_handle_at = 0;
    std::uint32_t last_atom = a;
    while (taken < search.size()) {
      Node& node = nodes_[n];
      const std::uint32_t next = node.next;
      Atom& atom = atoms_[node.atom];
      touch(node.atom);
      if (node.size == 0) {  // an empty text element inside the occurrence goes
        unlink(n);
        n = next;
        continue;
      }
      const std::size_t take = std::min(node.size, search.size() - taken);
      atom.size -= take;
      atom.specials -= count_specials(search.substr(taken, take));
      if (atom.size == 0) atom.first = atom.last = kNil;
      if (node.handle != kNil) {
        last_handle = node.handle;
        last_handle_at = taken;
      }
      last_atom = node.atom;
      taken += take;
      if (take == node.size) {
        unlink(n);
        n = next;
      } else {
        node.data += take;  // no "{" in what is left: a "{" begins its node
        node.size -= take;
        node.handle = kNil;
      }
    }
    const std::uint32_t after = n;

    // The handles taken out; what follows the occurrence up to the next
    // handle joins the segment of the handle before it.
    const std::uint32_t next_handle = handles_[last_handle].next;
    const std::uint64_t rest_size = last_handle_at + handles_[last_handle].seg_size - search.size();
    const std::uint64_t rest_closes = handles_[last_handle].seg_closes - count_closes(search.substr(last_handle_at));
    for (std::uint32_t dead = h;;) {
      const std::uint32_t following = handles_[dead].next;
      handles_[dead].alive = false;
      forget(handles_[dead]);
      free_handles_.push_back(dead);
      if (dead == last_handle) break;
      dead = following;
    }
    handles_[p1].next = next_handle;
    handles_[next_handle].prev = p1;

    if (last_atom != a && atoms_[last_atom].size > 0) atoms_[last_atom].first = after;

    // The value, with a handle for each of its "{".
    const bool a_before = before != kHead && nodes_[before].atom == a;
    const bool a_after = last_atom == a && after != kTail && nodes_[after].atom == a;
    std::uint32_t at = before;
    std::uint32_t value_first = kNil;
    std::uint32_t previous_handle = p1;
    std::size_t brace = 0;
    new_handles_.clear();
    // A value of many pieces is given its room at once, rather than by the
    // doublings that would hold the old and the new arrays together.
    reserve_more(nodes_, value.pieces.size());
    reserve_more(handles_, value.from_brace.size());
    for (const Value::Piece& piece : value.pieces) {
      const std::uint32_t v = new_node();
      nodes_[v].data = value.text.data() + piece.offset;
      nodes_[v].size = piece.size;
      nodes_[v].atom = a;
      link_after(at, v);
      at = v;
      if (value_first == kNil) value_first = v;
      const char c = value.text[piece.offset];
      if (is_special(c)) inserted_specials_.emplace_back(a, v);
      if (c == '{') {
        const std::uint32_t x = new_handle();
        handles_[x].node = v;
        handles_[x].alive = true;
        handles_[x].seg_size = value.from_brace[brace].size;
        handles_[x].seg_closes = value.from_brace[brace].closes;
        ++brace;
        nodes_[v].handle = x;
        previous_handle = x;
        new_handles_.push_back(x);
      }
    }
    insert_handles_after(p1, new_handles_);
    if (new_handles_.empty()) {
      handles_[p1].seg_size = p1_size + value.text.size() + rest_size;
      handles_[p1].seg_closes = p1_closes + value.closes + rest_closes;
    } else {
      handles_[p1].seg_size = p1_size + value.before_brace.size;
      handles_[p1].seg_closes = p1_closes + value.before_brace.closes;
      handles_[previous_handle].seg_size += rest_size;
      handles_[previous_handle].seg_closes += rest_closes;
    }
    Atom& atom = atoms_[a];
    atom.size += value.text.size();
    atom.specials += value.specials;
    if (!a_before) atom.first = value_first != kNil ? value_first : (a_after ? after : kNil);
    if (!a_after) atom.last = value_first != kNil ? at : (a_before ? before : kNil);

    // Marker texts that may now stand where they did not, or no longer
    // where they did: those of the value's "{", and those of the handles
    // before it whose reading can reach the place: less than the longest
    // marker text away, and with fewer "}" between than a marker text has
    // segments. They are read again once, when the turn is done, and only
    // later entries may take them. The look back ends where an earlier
    // replacement of the turn looked back from, or at its value: the text
    // before that is no nearer this place than it was to that one, so all
    // of it that this place can reach was taken then.
    std::uint32_t p = p1;
    std::uint64_t distance = p1_size;
    std::uint64_t closes = p1_closes;
    while (p != kHeadHandle && handles_[p].walked != turn_ && distance < tree_.longest() && closes < tree_.deepest()) {
      handles_[p].walked = turn_;
      reread(p);
      p = handles_[p].prev;
      distance += handles_[p].seg_size;
      closes += handles_[p].seg_closes;
    }
    for (const std::uint32_t x : new_handles_) {
      handles_[x].walked = turn_;
      reread(x);
    }
  }

  // What replace_in_paragraph does with the elements of the atoms a turn
  // changed, once the turn is done: an atom left empty goes, one left
  // without tabs and breaks is rewritten in place, and one holding them is
  // split into text elements, tabs and breaks.
  void end_turn() {
    std::stable_sort(inserted_specials_.begin(), inserted_specials_.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const std::uint32_t a : touched_) {
      Atom& atom = atoms_[a];
      if (atom.size == 0) {
        if (atom.element) removed_.push_back(atom.element);
        atom.element = pugi::xml_node();
        atom.first = atom.last = kNil;
        continue;
      }
      if (atom.specials == 0) {
        atom.preserve = atom.preserve || needs_preserve(atom.first, atom.last);
        if (atom.element) atom.edited = true;
        continue;
      }
      split(a);
    }
    touched_.clear();
    inserted_specials_.clear();
  }

  void split(std::uint32_t a) {
    bounds_.clear();
    if (atoms_[a].template_specials) {
      for (std::uint32_t n = atoms_[a].first;; n = nodes_[n].next) {
        if (nodes_[n].size == 1 && is_special(nodes_[n].data[0])) bounds_.push_back(n);
        if (n == atoms_[a].last) break;
      }
    } else {
      const auto range = std::equal_range(inserted_specials_.begin(), inserted_specials_.end(), std::pair{a, 0u},
                                          [](const auto& x, const auto& y) { return x.first < y.first; });
      for (auto it = range.first; it != range.second; ++it) bounds_.push_back(it->second);
    }
    if (atoms_[a].element) removed_.push_back(atoms_[a].element);
    atoms_[a].element = pugi::xml_node();
    atoms_[a].edited = false;
    atoms_[a].template_specials = false;
    const std::uint32_t first = atoms_[a].first;
    const std::uint32_t last = atoms_[a].last;
    const bool has_head = first != bounds_.front();
    const bool has_tail = last != bounds_.back();
    // The atom itself stays with the longer of the two ends; the other
    // pieces get atoms of their own, so relabelling costs the shorter end.
    bool keep_head = has_head;
    if (has_head && has_tail) {
      std::uint32_t x = first;
      std::uint32_t y = last;
      for (;;) {
        x = nodes_[x].next;
        if (x == bounds_.front()) {
          keep_head = false;
          break;
        }
        y = nodes_[y].prev;
        if (y == bounds_.back()) break;
      }
    }
    std::uint64_t others = 0;
    for (std::size_t k = 0; k < bounds_.size(); ++k) {
      const std::uint32_t b = bounds_[k];
      char& c = const_cast<char&>(nodes_[b].data[0]);
      if (c == '\r') c = '\n';  // a template's own carriage return, in its text: it reads back as a break
      others += piece_atom(a, b, b, c == '\t' ? Kind::Tab : Kind::Break);
      if (k + 1 < bounds_.size() && nodes_[b].next != bounds_[k + 1]) {
        others += piece_atom(a, nodes_[b].next, nodes_[bounds_[k + 1]].prev, Kind::Text);
      }
    }
    if (has_head && !keep_head) others += piece_atom(a, first, nodes_[bounds_.front()].prev, Kind::Text);
    if (has_tail && keep_head) others += piece_atom(a, nodes_[bounds_.back()].next, last, Kind::Text);
    Atom& atom = atoms_[a];
    atom.size -= others;
    atom.specials = 0;
    if (has_head && keep_head) {
      atom.last = nodes_[bounds_.front()].prev;
    } else if (has_tail) {
      atom.first = nodes_[bounds_.back()].next;
    } else {
      atom.first = atom.last = kNil;
    }
    atom.preserve = atom.size > 0 && needs_preserve(atom.first, atom.last);
  }

  // A new atom for the nodes from `first` to `last` of atom `a`, as a split
  // of it makes; returns its size.
  std::uint64_t piece_atom(std::uint32_t a, std::uint32_t first, std::uint32_t last, Kind kind) {
    const auto id = static_cast<std::uint32_t>(atoms_.size());
    Atom atom;
    atom.anchor = atoms_[a].anchor;
    atom.container = atoms_[a].container;
    atom.kind = kind;
    atom.first = first;
    atom.last = last;
    atom.touched = turn_;
    for (std::uint32_t n = first;; n = nodes_[n].next) {
      nodes_[n].atom = id;
      atom.size += nodes_[n].size;
      if (n == last) break;
    }
    atom.preserve = kind == Kind::Text && needs_preserve(first, last);
    atoms_.push_back(atom);
    return atoms_.back().size;
  }

  // Whether the text of the nodes from `first` to `last` begins or ends
  // with white space.
  bool needs_preserve(std::uint32_t first, std::uint32_t last) const {
    char head[4];
    std::size_t head_size = 0;
    for (std::uint32_t n = first; head_size < sizeof head; n = nodes_[n].next) {
      const std::size_t take = std::min(nodes_[n].size, sizeof head - head_size);
      std::memcpy(head + head_size, nodes_[n].data, take);
      head_size += take;
      if (n == last) break;
    }
    char tail[5];
    std::size_t tail_size = 0;
    for (std::uint32_t n = last; tail_size < sizeof tail; n = nodes_[n].prev) {
      const std::size_t take = std::min(nodes_[n].size, sizeof tail - tail_size);
      std::memmove(tail + take, tail, tail_size);
      std::memcpy(tail, nodes_[n].data + nodes_[n].size - take, take);
      tail_size += take;
      if (n == first) break;
    }
    return docx::needs_preserved_space(std::string_view(head, head_size), std::string_view(tail, tail_size));
  }

  // ---- the elements, written once

  void write(std::string& text) {
    std::size_t size = 0;
    for (std::uint32_t n = nodes_[kHead].next; n != kTail; n = nodes_[n].next) size += nodes_[n].size;
    text.clear();
    text.reserve(size);
    for (std::uint32_t n = nodes_[kHead].next; n != kTail;) {
      const std::uint32_t a = nodes_[n].atom;
      const std::size_t from = text.size();
      for (; n != kTail && nodes_[n].atom == a; n = nodes_[n].next) text.append(nodes_[n].data, nodes_[n].size);
      const std::string_view piece = std::string_view(text).substr(from);
      const Atom& atom = atoms_[a];
      if (atom.element) {
        if (atom.edited) document_->rewrite_text(atom.element, piece, atom.preserve);
      } else {
        const auto kind = atom.kind == Kind::Tab     ? docx::Document::Written::Tab
                          : atom.kind == Kind::Break ? docx::Document::Written::Break
                                                     : docx::Document::Written::Text;
        document_->insert_before(atom.anchor, kind, piece, atom.preserve);
      }
    }
    for (const pugi::xml_node element : removed_) document_->remove(element);
  }

  void clear() {
    // What a large paragraph took is given back rather than kept for the
    // next, which is most often small.
    constexpr std::size_t kKept = 1 << 20;
    auto trim = [](auto& container) {
      container.clear();
      if (container.capacity() > kKept) std::remove_reference_t<decltype(container)>().swap(container);
    };
    trim(nodes_);
    trim(handles_);
    trim(atoms_);
    trim(free_nodes_);
    trim(free_handles_);
    trim(removed_);
    trim(template_atoms_);
    trim(source_);
    trim(read_buffer_);
    trim(initial_);
    trim(brace_offsets_);
    trim(records_);
    trim(pending_);
    trim(chain_);
    waiting_ = 0;
  }

  const std::vector<MarkerReplacement>& entries_;
  const MarkerTree tree_;
  // A first segment at least this long can be no marker text's: it stands
  // for every length past the longest.
  const std::uint64_t far_;
  std::vector<Value> values_;
  docx::Document* document_ = nullptr;

  // The paragraph being filled.
  std::vector<docx::Document::Atom> template_atoms_;
  std::string source_;  // its text as the template has it: the nodes point into it
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> free_nodes_;
  std::vector<Handle> handles_;
  std::vector<std::uint32_t> free_handles_;
  std::vector<Atom> atoms_;
  std::vector<pugi::xml_node> removed_;  // the template's elements that go
  std::vector<Record> records_;          // a heap, the smallest entry first
  std::uint32_t turn_ = 0;

  // Scratch of one turn.
  std::vector<std::uint32_t> batch_;
  std::vector<std::uint32_t> accepted_;
  std::vector<std::uint32_t> inside_;
  std::vector<std::uint32_t> new_handles_;
  std::vector<std::uint32_t> pending_;  // handles to read again at the end of the turn
  std::vector<std::uint32_t> chain_;
  std::size_t waiting_ = 0;  // handles whose newest record is in the queue
  std::vector<std::uint32_t> touched_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> inserted_specials_;  // (atom, node)
  std::vector<std::uint32_t> bounds_;
  std::vector<std::size_t> brace_offsets_;
  std::vector<std::pair<std::size_t, std::size_t>> initial_;  // (offset of a "{", its entry) as the template has it
  std::string read_buffer_;
};

ParagraphFill::ParagraphFill(const std::vector<MarkerReplacement>& entries) : impl_(std::make_unique<Impl>(entries)) {}

ParagraphFill::~ParagraphFill() = default;

void ParagraphFill::fill(docx::Document& document, pugi::xml_node paragraph, std::string& text,
                         const BeforeTurn& before_turn, std::vector<std::size_t>& left) {
  impl_->fill(document, paragraph, text, before_turn, left);
}

}  // namespace quernly
