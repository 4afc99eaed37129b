/*
 * Exercises a vector that keeps a few elements inline and moves to the heap when it outgrows them.
 * The elements are shared pointers, so their use counts reveal a stray copy, a leak or a double
 * release that the values alone would hide. The tests take the container through growth, copy,
 * move, assignment and comparison, crossing the inline limit in each case.
 */
#include "agentkit/inline_vector.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel::agent {
namespace {

// Elements whose use counts show every copy made and every one destroyed.
using Item = std::shared_ptr<std::string>;
using Items = InlineVector<Item, 2>;

std::vector<std::string> values(const Items& v) {
  std::vector<std::string> out;
  for (const Item& i : v) out.push_back(*i);
  return out;
}

Items of(const std::vector<Item>& items) {
  Items v;
  for (const Item& i : items) v.push_back(i);
  return v;
}

TEST(InlineVector, GrowsFromInlineToTheHeapKeepingItsElements) {
  const std::vector<Item> items{std::make_shared<std::string>("a"), std::make_shared<std::string>("b"),
                                std::make_shared<std::string>("c"), std::make_shared<std::string>("d"),
                                std::make_shared<std::string>("e")};
  {
    Items v;
    for (std::size_t n = 0; n < items.size(); ++n) {
      v.push_back(items[n]);
      ASSERT_EQ(v.size(), n + 1);
      EXPECT_GE(v.capacity(), v.size());
      // Earlier elements are checked again after each push, because the push that outgrows the two
      // inline slots has to carry them all to the new storage.
      for (std::size_t k = 0; k <= n; ++k) EXPECT_EQ(v[k], items[k]) << n << " " << k;
    }
    EXPECT_EQ(items[0].use_count(), 2);  // moved on growth, never copied
    EXPECT_EQ(v.front(), items.front());
    EXPECT_EQ(v.back(), items.back());
    EXPECT_EQ(v.at(4), items[4]);
    // With five elements, index 5 is the first invalid one. The check has to use the size, since
    // the capacity may be larger.
    EXPECT_THROW((void)v.at(5), std::out_of_range);
    v.pop_back();
    // Popping has to destroy the element, not just lower the size: the count falls from 2 to 1
    // while v is still alive.
    EXPECT_EQ(items[4].use_count(), 1);
  }
  for (const Item& i : items) EXPECT_EQ(i.use_count(), 1);  // all destroyed, once
}

TEST(InlineVector, CopiesAndMovesInlineAndOnTheHeap) {
  const Item a = std::make_shared<std::string>("a"), b = std::make_shared<std::string>("b"),
             c = std::make_shared<std::string>("c");
  const std::vector<Item> all{a, b, c};
  for (std::size_t n = 0; n <= all.size(); ++n) {  // empty, inline, full inline, on the heap
    SCOPED_TRACE(n);
    std::vector<std::string> expected;
    for (std::size_t k = 0; k < n; ++k) expected.push_back(*all[k]);
    {
      const std::vector<Item> items(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
      Items original = of(items);
      Items copy = original;
      // Comparing values with a separately built list matters here, because the copy and the
      // original could be equal and both wrong.
      EXPECT_EQ(values(copy), expected);
      EXPECT_EQ(copy, original);

      Items moved = std::move(original);
      EXPECT_EQ(values(moved), expected);
      EXPECT_TRUE(original.empty());  // NOLINT(bugprone-use-after-move): left empty and usable
      original.push_back(c);
      EXPECT_EQ(values(original), std::vector<std::string>{"c"});

      // Assigning over elements of either kind releases them.
      Items target = of({c, c, c});
      // The target starts with three elements, one more than fits inline, so this assignment
      // replaces heap contents with 0 to 3 elements.
      target = moved;
      EXPECT_EQ(values(target), expected);
      Items other = of({c});
      other = std::move(target);
      EXPECT_EQ(values(other), expected);
      const Items& self = other;
      // Self-assignment would lose the elements if the old ones were released before the source
      // was read.
      other = self;
      EXPECT_EQ(values(other), expected);
    }
    for (const Item& i : all) EXPECT_EQ(i.use_count(), 2);  // `all` and its own name, nothing else
  }
}

TEST(InlineVector, EmplacesAnElementOfItsOwnWhileGrowing) {
  // With one inline slot already filled, the next push has to grow while its argument refers to an
  // element inside the vector itself.
  InlineVector<std::string, 1> v{std::string(40, 'x')};
  v.push_back(v[0]);  // the element is read before the storage moves
  v.emplace_back(v[1]);
  EXPECT_EQ(v.size(), 3u);
  for (const std::string& s : v) EXPECT_EQ(s, std::string(40, 'x'));
}

TEST(InlineVector, ComparesByElements) {
  using Ints = InlineVector<int, 1>;
  EXPECT_EQ(Ints({1, 2, 3}), Ints({1, 2, 3}));
  // One list is a prefix of the other, so comparing only the shared elements would wrongly call
  // them equal.
  EXPECT_NE(Ints({1, 2}), Ints({1, 2, 3}));
  EXPECT_NE(Ints({1}), Ints({2}));
  EXPECT_EQ(Ints(std::vector<int>{4, 5}), Ints({4, 5}));
  EXPECT_EQ(Ints(), Ints(std::vector<int>{}));
}

}  // namespace
}  // namespace vantorel::agent
