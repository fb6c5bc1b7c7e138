// TextBlocks against a plain string fed the same appends: the text, its size and its
// hand-over to a stream agree at every block boundary, and clear keeps no more than asked.

#include "base/text_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>

namespace
{
using base::TextBlocks;

TEST(TextBlocks, AppendsAcrossBlocksGiveTheSameTextAsOneString)
{
    // Sizes around the first block sizes, now and then one larger than a large block.
    const size_t sizes[] = {1, 7, 100, TextBlocks::first_block_bytes - 1, TextBlocks::first_block_bytes + 1, 70000,
                            300000};
    std::mt19937_64 random(5);
    for (int seed = 0; seed < 3; ++seed) {
        SCOPED_TRACE(seed);
        TextBlocks text;
        std::string oracle;
        oracle.reserve(size_t{8} << 20);
        for (int i = 0; i < 40; ++i) {
            // One append larger than a large block; the blocks after it are large ones.
            const size_t size = i == 20 ? TextBlocks::large_block_bytes + 5 : sizes[random() % std::size(sizes)];
            const char c = static_cast<char>('a' + random() % 26);
            switch (random() % 3) {
            case 0: {
                const std::string piece(size, c);
                text.append(piece);
                oracle += piece;
                break;
            }
            case 1:
                text.push_back(c);
                oracle += c;
                break;
            default: {
                char* at = text.room(size);
                std::memset(at, c + 1, size);
                text.commit(at + size);
                oracle.append(size, static_cast<char>(c + 1));
            }
            }
            ASSERT_EQ(text.size(), oracle.size());
        }
        EXPECT_EQ(text.str(), oracle);
        std::ostringstream out;
        text.write_to(out);
        EXPECT_EQ(out.str(), oracle);
    }
}

TEST(TextBlocks, ClearKeepsOneBlockOfAtMostTheGivenSize)
{
    TextBlocks text;
    EXPECT_EQ(text.capacity(), 0u);
    text.append(std::string(3 * TextBlocks::large_block_bytes, 'x'));
    text.clear(size_t{1} << 20);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.capacity(), 0u);  // no block was small enough to keep

    for (int i = 0; i < 1000; ++i)
        text.append("0123456789");
    const size_t grown = text.capacity();
    text.clear(size_t{1} << 20);
    EXPECT_TRUE(text.empty());
    EXPECT_GT(text.capacity(), 0u);
    EXPECT_LT(text.capacity(), grown);
    // The kept block serves the next text.
    const size_t kept = text.capacity();
    text.append("abc");
    EXPECT_EQ(text.capacity(), kept);
    EXPECT_EQ(text.str(), "abc");

    text.clear(0);
    EXPECT_EQ(text.capacity(), 0u);
}

TEST(TextBlocks, MovedTextTravelsWhole)
{
    TextBlocks text;
    const std::string long_text(TextBlocks::large_block_bytes + 10, 'q');
    text.append(long_text);
    TextBlocks held = std::move(text);
    EXPECT_TRUE(text.empty());
    text.append("between");
    EXPECT_EQ(text.str(), "between");
    text = std::move(held);
    EXPECT_EQ(text.size(), long_text.size());
    EXPECT_EQ(text.str(), long_text);
}
}  // namespace
