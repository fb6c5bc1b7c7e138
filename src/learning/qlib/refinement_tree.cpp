// RefinementTree: per action a binary tree over the point, stored as a list of
// nodes (index 0 is the root; children are appended), so that copying a tree is
// copying its lists. Leaves hold a value record and the newest samples that
// fell into them, which decide whether the leaf splits.

#include "learning/qlib/qlib.h"

#include "base/double_limits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

namespace vostrel {

namespace {

using base::not_a_number;

// Learns one value estimate per action and region of the point space, and refines a region only
// where its targets differ enough. An update walks from the root to a leaf, folds the target into
// that leaf's record, keeps the sample and lets trySplit decide whether the leaf gets two
// children. Queries and printing take their estimates from leaves, so the old record left in an
// inner node has no effect. Nodes name each other by index, which keeps the links valid when the
// list grows or is copied.
struct Node
{
    uint32_t low = 0;   ///< 0 for a leaf (the root is never a child)
    uint32_t high = 0;
    uint32_t var = 0;   ///< inner node: the feature compared
    uint32_t depth = 0;
    double bound = 0;   ///< inner node: a feature below it goes low
    qvar_t record;      ///< leaf: the value estimate
    uint64_t updates = 0;
    std::vector<double> points;   ///< leaf: the kept samples' points, `dimension` values each
    std::vector<double> targets;  ///< leaf: the kept samples' targets, oldest first

    bool leaf() const { return low == 0; }
};

struct ActionTree
{
    std::vector<Node> nodes;
    size_t dimension = 0;  ///< features per point, fixed by the first update
};

// Reads 0 for a null point or a feature past its end, so a short point can be routed and stored
// like a full one.
double feature(const double* point, size_t count, size_t i) { return point && i < count ? point[i] : 0; }

// The record's count is set from the earlier updates, capped at alpha, before the target is added:
// with alpha 10 and 25 earlier updates the addition starts from a count of 10. The uncapped number
// stays in updates.
void absorb(Node& node, double target, uint64_t alpha)
{
    node.record.count = static_cast<double>(std::min(node.updates, alpha));
    node.updates += 1;
    node.record += target;
}

}  // namespace

struct RefinementTree::Impl
{
    std::map<uint64_t, ActionTree> actions;

    static uint32_t leafOf(const ActionTree& tree, const double* point, size_t count)
    {
        uint32_t at = 0;
        while (!tree.nodes[at].leaf()) {
            const Node& node = tree.nodes[at];
            at = feature(point, count, node.var) < node.bound ? node.low : node.high;
        }
        return at;
    }

    static void trySplit(ActionTree& tree, uint32_t at, const propts_t& options);
};

void RefinementTree::Impl::trySplit(ActionTree& tree, uint32_t at, const propts_t& options)
{
    const Node& node = tree.nodes[at];
    size_t n = node.targets.size();
    size_t dim = tree.dimension;
    if (n < split_samples || node.depth >= max_depth || dim == 0)
        return;
    // The first feature of largest range among the kept points.
    size_t var = 0;
    double width = 0, lowest = 0;
    for (size_t i = 0; i < dim; ++i) {
        double lo = node.points[i], hi = node.points[i];
        for (size_t k = 1; k < n; ++k) {
            lo = std::min(lo, node.points[k * dim + i]);
            hi = std::max(hi, node.points[k * dim + i]);
        }
        if (hi - lo > width) {
            width = hi - lo;
            var = i;
            lowest = lo;
        }
    }
    // An infinite range beats every finite one and ends the attempt here, as it has no usable
    // midpoint.
    if (!(width > 0) || !std::isfinite(width))
        return;
    // Kept values from 2 to 6 give 2 + 4 / 2 = 4, and a value of exactly 4 goes high, as in
    // leafOf.
    double bound = lowest + width / 2;
    // Means of the whole and of the two sides, then the squared deviations from them (two
    // passes over the kept samples, nothing allocated).
    double sum[2] = {0, 0};
    size_t count[2] = {0, 0};
    for (size_t k = 0; k < n; ++k) {
        const int side = node.points[k * dim + var] < bound ? 0 : 1;
        sum[side] += node.targets[k];
        count[side] += 1;
    }
    // Between two neighbouring doubles the midpoint can round down to the lower one, which leaves
    // the low side empty; its mean would then be 0 / 0.
    if (count[0] == 0 || count[1] == 0)
        return;
    const double wholeMean = (sum[0] + sum[1]) / static_cast<double>(n);
    const double sideMean[2] = {sum[0] / static_cast<double>(count[0]), sum[1] / static_cast<double>(count[1])};
    double whole = 0, within = 0;
    for (size_t k = 0; k < n; ++k) {
        const int side = node.points[k * dim + var] < bound ? 0 : 1;
        const double t = node.targets[k];
        whole += (t - wholeMean) * (t - wholeMean);
        within += (t - sideMean[side]) * (t - sideMean[side]);
    }
    // Standard deviations of the whole and pooled within the sides.
    whole = std::sqrt(whole / static_cast<double>(n));
    within = std::sqrt(within / static_cast<double>(n));
    // Targets 1, 3 low and 5, 7 high give sqrt(20 / 4), about 2.24, against sqrt(4 / 4) = 1, so
    // the leaf splits if splitUpperT is below that ratio. Equal targets give 0 > 0 and no split;
    // the negated form also refuses NaN.
    if (!(whole > options.splitUpperT * within))
        return;

    // The children learn by replaying the kept samples, oldest first, so their records and update
    // counts cover that window alone, not the parent's whole history.
    Node low, high;
    low.depth = high.depth = node.depth + 1;
    for (size_t k = 0; k < n; ++k) {
        Node& side = node.points[k * dim + var] < bound ? low : high;
        absorb(side, node.targets[k], options.qlearningAlpha);
        side.points.insert(side.points.end(), node.points.begin() + static_cast<std::ptrdiff_t>(k * dim),
                           node.points.begin() + static_cast<std::ptrdiff_t>((k + 1) * dim));
        side.targets.push_back(node.targets[k]);
    }
    // Taken before the appends. It is at least 1, because the root exists, so it cannot be
    // mistaken for the leaf mark 0.
    auto lowIndex = static_cast<uint32_t>(tree.nodes.size());
    tree.nodes.push_back(std::move(low));
    tree.nodes.push_back(std::move(high));
    Node& parent = tree.nodes[at];  // the list has grown: look the node up again
    parent.low = lowIndex;
    parent.high = lowIndex + 1;
    parent.var = static_cast<uint32_t>(var);
    parent.bound = bound;
    parent.points.clear();
    parent.points.shrink_to_fit();
    parent.targets.clear();
    parent.targets.shrink_to_fit();
}

RefinementTree::RefinementTree() : impl(std::make_unique<Impl>()) {}
// A moved-from tree has a null impl; copying one gives an empty tree that can be used.
RefinementTree::RefinementTree(const RefinementTree& other) :
    impl(other.impl ? std::make_unique<Impl>(*other.impl) : std::make_unique<Impl>())
{
}
RefinementTree& RefinementTree::operator=(const RefinementTree& other)
{
    if (this != &other)
        impl = other.impl ? std::make_unique<Impl>(*other.impl) : std::make_unique<Impl>();
    return *this;
}
RefinementTree::RefinementTree(RefinementTree&& other) noexcept = default;
RefinementTree& RefinementTree::operator=(RefinementTree&& other) noexcept = default;
RefinementTree::~RefinementTree() = default;

void RefinementTree::update(uint64_t action, const double* point, size_t pointCount, double target,
                            double /*mean*/, const propts_t& options)
{
    ActionTree& tree = impl->actions[action];
    if (tree.nodes.empty()) {
        tree.nodes.emplace_back();
        tree.dimension = pointCount;
    }
    uint32_t at = Impl::leafOf(tree, point, pointCount);
    Node& leaf = tree.nodes[at];
    absorb(leaf, target, options.qlearningAlpha);
    // Stores exactly dimension values whatever the point's length, since trySplit finds sample k
    // by multiplying; a short point is padded with 0 and a long one cut.
    for (size_t i = 0; i < tree.dimension; ++i)
        leaf.points.push_back(feature(point, pointCount, i));
    leaf.targets.push_back(target);
    // One sample came in, so dropping one is enough. Its target stays part of the record; only
    // later split decisions and replays forget it.
    if (leaf.targets.size() > kept_samples) {
        leaf.targets.erase(leaf.targets.begin());
        leaf.points.erase(leaf.points.begin(), leaf.points.begin() + static_cast<std::ptrdiff_t>(tree.dimension));
    }
    // Comes last, because a split can move the node list and leave the reference leaf dangling.
    Impl::trySplit(tree, at, options);
}

double RefinementTree::getBestQ(const double* point, bool minimise, const uint64_t* actions,
                                size_t actionCount) const
{
    double best = not_a_number;
    auto consider = [&](const ActionTree& tree) {
        // The tree's own dimension serves as the length, so a point that is not null must hold at
        // least that many values.
        double v = tree.nodes[Impl::leafOf(tree, point, tree.dimension)].record.mean;
        if (std::isfinite(v) && (std::isnan(best) || (minimise ? v < best : v > best)))
            best = v;
    };
    if (!actions) {
        for (const auto& [key, tree] : impl->actions)
            consider(tree);
    } else {
        for (size_t i = 0; i < actionCount; ++i) {
            auto it = impl->actions.find(actions[i]);
            if (it != impl->actions.end())
                consider(it->second);
        }
    }
    return best;
}

qvar_t RefinementTree::lookup(uint64_t action, const double* point, size_t pointCount) const
{
    auto it = impl->actions.find(action);
    if (it == impl->actions.end())
        return qvar_t{not_a_number, 0, 0};
    const Node& leaf = it->second.nodes[Impl::leafOf(it->second, point, pointCount)];
    if (leaf.updates == 0)
        return qvar_t{not_a_number, 0, 0};
    qvar_t answer = leaf.record;
    // Reports the full number of updates in place of the capped count that absorb works with.
    answer.count = static_cast<double>(leaf.updates);
    return answer;
}

namespace {
void printNode(std::ostream& out, const ActionTree& tree, uint32_t at)
{
    const Node& node = tree.nodes[at];
    if (node.leaf()) {
        out << "{\"mean\":";
        printNumber(out, node.updates ? node.record.mean : not_a_number);
        out << ",\"count\":" << node.updates << ",\"spread\":";
        printNumber(out, node.record.spread);
        out << "}";
        return;
    }
    out << "{\"var\":" << node.var << ",\"bound\":";
    printNumber(out, node.bound);
    out << ",\"low\":";
    printNode(out, tree, node.low);
    out << ",\"high\":";
    printNode(out, tree, node.high);
    out << "}";
}
}  // namespace

void RefinementTree::print(std::ostream& out, int indentation, action_numbers_t& numbers) const
{
    // A negative indentation is taken as 0; cast to size_t it would ask for a huge string.
    std::string tabs(static_cast<size_t>(std::max(indentation, 0)), '\t');
    out << tabs << "{";
    bool first = true;
    for (const auto& [number, tree] : byActionNumber(impl->actions, numbers)) {
        out << (first ? "\n" : ",\n") << tabs << "\t\"" << number << "\":";
        first = false;
        printNode(out, *tree, 0);
    }
    out << "\n" << tabs << "}";
}

}  // namespace vostrel
