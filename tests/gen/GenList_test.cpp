#include "gen/GenList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "gen/GenHolder.h"
#include "gen/GenValList.h"

namespace {

// Checks the header invariants and returns the elements from head to tail.
template <typename List, typename T = decltype(List().mHead->mVal)>
std::vector<T> contents(const List& list) {
  std::vector<T> out;
  const auto* last = list.mHead;
  for (auto* n = list.mHead; n != nullptr; n = n->mNext) {
    out.push_back(n->mVal);
    last = n;
  }
  EXPECT_EQ(last, list.mTail) << "tail is not the last node";
  EXPECT_EQ(int32_t(out.size()), list.mCount);
  return out;
}

GenList<int>* makeList(std::initializer_list<int> values) {
  auto* list = new GenList<int>;
  for (int v : values) list->mAppend(v);
  return list;
}

// Stand-in for a messaging connection: its destructor takes it off its
// entity's list (unless it is listening), as the real connection does.
struct ConnStandIn {
  static int destroyed;
  static int listInconsistent;
  GenList<ConnStandIn*>* owner;
  bool listening;
  ConnStandIn(GenList<ConnStandIn*>* list, bool listen = false) : owner(list), listening(listen) {}
  ~ConnStandIn() {
    ++destroyed;
    // The list must already be whole (tail, count) while an element dies.
    int reachable = 0;
    GenListNode<ConnStandIn*>* last = nullptr;
    for (auto* n = owner->mHead; n != nullptr; n = n->mNext, ++reachable) last = n;
    if (reachable != owner->mCount || last != owner->mTail) ++listInconsistent;
    if (!listening) owner->mRemove(this);
  }
};
int ConnStandIn::destroyed = 0;
int ConnStandIn::listInconsistent = 0;

// Stand-in for a message: the destructor frees its buffer.
struct MsgStandIn {
  char* buffer = new char[64];
  ~MsgStandIn() {
    delete[] buffer;
    buffer = nullptr;
  }
};

class GenListOwning : public ::testing::Test {
 protected:
  void SetUp() override {
    ConnStandIn::destroyed = 0;
    ConnStandIn::listInconsistent = 0;
  }
  void TearDown() override { EXPECT_EQ(0, ConnStandIn::listInconsistent); }
};

struct Rec {
  int key;
  char name;
};
int recGreater(Rec* a, Rec* b) { return a->key > b->key; }
int recGreaterOrEqual(Rec* a, Rec* b) { return a->key >= b->key; }

}  // namespace

TEST(GenList, RemoveEveryMatchWhereverItSits) {
  const struct {
    std::initializer_list<int> before;
    int value;
    int result;
    std::vector<int> after;
  } cases[] = {
      {{7, 1, 2}, 7, 1, {1, 2}},                    // head
      {{1, 7, 2}, 7, 1, {1, 2}},                    // middle
      {{1, 2, 7}, 7, 1, {1, 2}},                    // tail
      {{7, 7, 1, 7, 2, 7}, 7, 1, {1, 2}},           // first two, a middle one and the last
      {{7, 7, 7}, 7, 1, {}},                        // every node
      {{1, 2, 3}, 7, 0, {1, 2, 3}},                 // none
      {{}, 7, 0, {}},                               // empty list
  };
  for (const auto& c : cases) {
    GenList<int>* list = makeList(c.before);
    EXPECT_EQ(c.result, list->mRemove(c.value));
    EXPECT_EQ(c.after, contents(*list));
    EXPECT_EQ(0, list->mRemove(c.value));
    // The tail was left right: an append links behind the last kept node.
    list->mAppend(9);
    std::vector<int> withNine = c.after;
    withNine.push_back(9);
    EXPECT_EQ(withNine, contents(*list));
    delete list;
  }
}

TEST(GenList, GetAtAndRemoveAtBounds) {
  GenList<int> list;
  int out = -1;
  EXPECT_EQ(0, list.mGetAt(out, 0));
  EXPECT_EQ(0, list.mRemoveAt(0));
  list.mAppend(10);
  list.mAppend(20);
  list.mPrepend(5);
  EXPECT_EQ(0, list.mGetAt(out, 3));
  EXPECT_EQ(0, list.mGetAt(out, -1));
  EXPECT_EQ(-1, out);
  EXPECT_EQ(1, list.mGetAt(out, 2));
  EXPECT_EQ(20, out);
  EXPECT_EQ(0, list.mRemoveAt(3));
  EXPECT_EQ(0, list.mRemoveAt(-1));
  EXPECT_EQ(1, list.mRemoveAt(2));  // the tail: mTail moves back
  EXPECT_EQ((std::vector<int>{5, 10}), contents(list));
  EXPECT_EQ(1, list.mRemoveAt(0));
  EXPECT_EQ(1, list.mRemoveAt(0));
  EXPECT_EQ(std::vector<int>{}, contents(list));
}

TEST(GenList, PopFrontEmptiesAndNeverGoesNegative) {
  GenList<int> list;
  int out = 0;
  EXPECT_EQ(0, list.mPopFront(out));
  list.mAppend(4);
  EXPECT_EQ(1, list.mPopFront(out));
  EXPECT_EQ(4, out);
  EXPECT_EQ(std::vector<int>{}, contents(list));
  EXPECT_EQ(0, list.mPopFront(out));
  EXPECT_EQ(0, list.mCount);
}

TEST(GenList, SortInsert) {
  Rec r3{3, 'x'}, r1{1, 'y'}, r2{2, 'z'}, a{5, 'A'}, b{5, 'B'};
  GenList<Rec*> list;
  for (Rec* r : {&r3, &r1, &r2}) list.mAppend(r);
  EXPECT_EQ(1, list.mSortInsert(recGreater));
  EXPECT_EQ((std::vector<Rec*>{&r1, &r2, &r3}), contents(list));
  list.mClear();

  list.mAppend(&a);
  list.mAppend(&b);
  list.mSortInsert(recGreater);
  EXPECT_EQ((std::vector<Rec*>{&b, &a}), contents(list));  // equal ones come out reversed
  list.mClear();

  list.mAppend(&a);
  list.mAppend(&b);
  list.mSortInsert(recGreaterOrEqual);
  EXPECT_EQ((std::vector<Rec*>{&a, &b}), contents(list));  // and keep their order with >=
  list.mAppend(&r1);                                       // tail still right after sorting
  EXPECT_EQ((std::vector<Rec*>{&a, &b, &r1}), contents(list));
  list.mClear();
  EXPECT_EQ(0, list.mSortInsert(nullptr));
}

TEST(GenList, AppendAndPrependLists) {
  GenList<int>* self = makeList({1, 2});
  self->mAppendList(nullptr);
  self->mAppendList(makeList({}));  // deleted, self unchanged (ASan sees the free)
  self->mAppendList(self);          // refused: would make a cycle
  EXPECT_EQ((std::vector<int>{1, 2}), contents(*self));
  self->mAppendList(makeList({3, 4}));
  self->mPrependList(makeList({0}));
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), contents(*self));
  delete self;

  GenList<int> empty;
  empty.mPrependList(makeList({7, 8}));
  empty.mAppend(9);
  EXPECT_EQ((std::vector<int>{7, 8, 9}), contents(empty));
  GenList<int> alsoEmpty;
  alsoEmpty.mAppendList(makeList({5}));
  alsoEmpty.mPrepend(4);
  EXPECT_EQ((std::vector<int>{4, 5}), contents(alsoEmpty));
}

TEST_F(GenListOwning, DestroyDeletesEveryElementOnceEvenWhenTheyRemoveThemselves) {
  auto* conns = new GenList<ConnStandIn*>;
  for (int i = 0; i < 5; ++i) conns->mAppend(new ConnStandIn(conns, i == 2));
  conns->mPrepend(nullptr);  // null elements are skipped by the deleting operations
  delete conns;              // the destructor runs mDestroy
  EXPECT_EQ(5, ConnStandIn::destroyed);

  GenList<ConnStandIn*> list;
  for (int i = 0; i < 3; ++i) list.mAppend(new ConnStandIn(&list));
  list.mDestroy();
  EXPECT_EQ(8, ConnStandIn::destroyed);
  EXPECT_EQ(std::vector<ConnStandIn*>{}, contents(list));
}

TEST_F(GenListOwning, RemoveDeleteAndRemoveAtUnlinkBeforeDeleting) {
  GenList<ConnStandIn*> list;
  ConnStandIn* c[4];
  for (auto& p : c) {
    p = new ConnStandIn(&list);
    list.mAppend(p);
  }
  EXPECT_EQ(1, list.mRemoveDelete(c[0]));  // the head, which removes itself again
  EXPECT_EQ(1, list.mRemoveAt(2));         // c[3], the tail
  EXPECT_EQ(2, ConnStandIn::destroyed);
  EXPECT_EQ((std::vector<ConnStandIn*>{c[1], c[2]}), contents(list));
  list.mAppend(c[1]);  // the same object twice: removed from both nodes, deleted once
  EXPECT_EQ(1, list.mRemoveDelete(c[1]));
  EXPECT_EQ(3, ConnStandIn::destroyed);
  EXPECT_EQ((std::vector<ConnStandIn*>{c[2]}), contents(list));
  EXPECT_EQ(0, list.mRemoveDelete(c[1]));
  ConnStandIn* kept = nullptr;
  EXPECT_EQ(1, list.mPopFront(kept));  // popping never deletes
  EXPECT_EQ(3, ConnStandIn::destroyed);
  delete kept;
}

TEST(GenList, OwningListsOfMessagesAndHolders) {
  auto* msgs = new GenList<MsgStandIn*>;
  for (int i = 0; i < 3; ++i) msgs->mAppend(new MsgStandIn);
  EXPECT_EQ(1, msgs->mRemoveAt(1));
  delete msgs;  // buffers freed: the leak checker would see any left over

  GenList<GenStrHolder*> texts;
  texts.mAppend(new GenStrHolder(strcpy(new char[6], "token")));
  texts.mAppend(new GenStrHolder);
  GenStrHolder* first = nullptr;
  ASSERT_EQ(1, texts.mGetAt(first, 0));
  EXPECT_STREQ("token", first->mStr);

  GenList<GenIntHolder*> numbers;
  auto* n = new GenIntHolder(42);
  numbers.mAppend(n);
  GenIntHolder sameValue(42);
  EXPECT_EQ(0, numbers.mRemove(&sameValue));  // pointer elements match by identity
  EXPECT_EQ(1, numbers.mRemove(n));
  numbers.mAppend(n);
  numbers.mDestroy();
}

namespace {

int holderGreater(const GenIntHolder* a, const GenIntHolder* b) { return a->mVal > b->mVal; }
int holderIs(const GenIntHolder* e, uintptr_t arg) { return e->mVal == int32_t(arg); }
int textStarts(const GenStrHolder* e, uintptr_t arg) { return e->mStr != nullptr && e->mStr[0] == char(arg); }

char* dupText(const char* s) { return strcpy(new char[strlen(s) + 1], s); }

template <typename List>
std::vector<int> values(List& list) {
  std::vector<int> out;
  for (auto* n = list.mHead; n != nullptr; n = n->mNext) out.push_back(n->mVal.mVal);
  EXPECT_EQ(int32_t(out.size()), list.mCount);
  return out;
}

}  // namespace

TEST(GenValList, AddSortedAndRemoveByPredicate) {
  GenValList<GenIntHolder> list;
  for (int v : {5, 1, 3, 1}) {
    GenIntHolder h(v);
    ASSERT_EQ(1, list.mAddSorted(&h, holderGreater));
    h.mVal = 0;  // the list has its own bytes now
  }
  EXPECT_EQ((std::vector<int>{1, 1, 3, 5}), values(list));
  EXPECT_EQ(1, list.mRemoveFirst(1, holderIs));  // only the first of two
  EXPECT_EQ((std::vector<int>{1, 3, 5}), values(list));
  EXPECT_EQ(1, list.mRemoveFirst(5, holderIs));  // the tail: mTail moves back
  GenIntHolder seven(7);
  list.mAppend(&seven);
  EXPECT_EQ((std::vector<int>{1, 3, 7}), values(list));
  EXPECT_EQ(0, list.mRemoveFirst(9, holderIs));
  EXPECT_EQ(1, list.mRemoveAll(3, holderIs));
  EXPECT_EQ(0, list.mRemoveAll(3, holderIs));
  GenIntHolder* at = nullptr;
  ASSERT_EQ(1, list.mGetAt(at, 1));
  EXPECT_EQ(7, at->mVal);
  EXPECT_EQ(list.mTail, list.mHead->mNext);
}

TEST(GenValList, StringHoldersAreTransferredNotCopied) {
  auto* list = new GenValList<GenStrHolder>;
  for (const char* t : {"alpha", "beta", "bravo", "gamma"}) {
    GenStrHolder h(dupText(t));
    list->mAppend(&h);
    h.mStr = nullptr;  // the text belongs to the list now
  }
  EXPECT_EQ(1, list->mRemoveAll('b', textStarts));  // frees "beta" and "bravo"
  GenStrHolder popped;
  ASSERT_EQ(1, list->mPopFront(&popped));  // the caller takes the text over
  EXPECT_STREQ("alpha", popped.mStr);
  EXPECT_EQ(0, list->mPopFront(nullptr));
  auto* more = new GenValList<GenStrHolder>;
  GenStrHolder d(dupText("delta"));
  more->mPrepend(&d);
  d.mStr = nullptr;
  list->mPrependList(more);
  EXPECT_EQ(2, list->mCount);
  delete list;  // frees "delta" and "gamma"; ASan reports leaks and double frees
}
