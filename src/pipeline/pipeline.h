#pragma once
// The stage framework of every search: items flow from stage to stage through
// Sink::put; stages are configured through setProperty with the interned keys
// of pipeline/keys.h, then connected, prepared, fed and finished.
//
// Run protocol of a pipeline (the driver is a checker, the server or an engine):
//   1. build the top stage (compound stages build their children);
//   2. setProperty once per key on the top stage (compounds forward every key);
//   3. connect the top stage's output to the terminal sink;
//   4. prepare() the top stage (compounds wire their children, then forward);
//   5. put the initial item; when put throws, call finish() and pass the error on;
//   6. finish() the top stage; 7. delete it (compounds delete their children).
// Ownership of items: a stage that passes an item on hands its state over; a
// stage that stops an item gives its state back to the pool (SymbolicState::release)
// and answers false. The transition stage alone lends its input state to the
// successors it emits and hands it over with its end-of-batch marker. A put that
// throws has taken its item's state too: the holder when the error passes gives it
// back (see PooledState in pipeline/pooled_state.h); the caller never releases it.
//
// Sink and Source derive virtually from Connectable so that a Buffer has one
// Connectable part.

#include <cassert>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace pipeline {

/** The interface of every stage; all three operations default to doing nothing. */
class Connectable
{
public:
    virtual ~Connectable() = default;
    /** Called once after all properties are set and the pipeline is connected. */
    virtual void prepare() {}
    /** Called once after the last item (also when an item's put threw). */
    virtual void finish() {}
    /** One configuration value; the key is an interned key of pipeline/keys.h compared by
     * address; the key fixes the type behind value. Unknown keys are ignored. */
    virtual void setProperty(const char* key, void* value) { (void)key, (void)value; }
};

/** Receives items. put answers whether the item was taken and passed on; false means it was
 * stopped here or that downstream asks the producer to stop. */
template <typename T>
class Sink : public virtual Connectable
{
public:
    virtual bool put(T* item) = 0;
};

/** Yields items: get fills in the next one; false when nothing is left. */
template <typename T>
class Source : public virtual Connectable
{
public:
    virtual bool get(T& item) = 0;
};

/** Both a sink of In items and a source of Out items. */
template <typename In, typename Out>
class Buffer : public Sink<In>, public Source<Out>
{
public:
    /** Number of items held. */
    virtual size_t size() const = 0;
};

/** The output side of a stage. It may own one stage of its own (deleted with it), for
 * stages that keep an adapter of theirs downstream. */
template <typename T>
class Generator
{
public:
    virtual ~Generator() = default;
    /** Sets the downstream stage. */
    virtual void connect(Sink<T>* sink) = 0;

protected:
    std::unique_ptr<Connectable> ownedStage; ///< deleted with the generator; may be empty
};

/** A stage with one input and one output side. */
template <typename In, typename Out>
class Filter : public Sink<In>, public Generator<Out>
{};

/** A filter that stores its downstream stage in `next`. */
template <typename In, typename Out>
class AbstractFilter : public Filter<In, Out>
{
public:
    void connect(Sink<Out>* sink) override { next = sink; }

protected:
    Sink<Out>* next = nullptr; ///< downstream stage, null until connected
};

/** Owning, singly linked list of child stages. add pushes at the front, so every forwarding
 * operation visits the children newest first, and deleteAll deletes them in that order. */
class ChildList
{
public:
    ChildList() = default;
    ChildList(const ChildList&) = delete;
    ChildList& operator=(const ChildList&) = delete;
    ~ChildList() { deleteAll(); }

    /** Takes ownership of the stage; a null stage is never added. */
    void add(Connectable* child)
    {
        if (child != nullptr)
            head = new Node{head, child};
    }
    void setProperty(const char* key, void* value)
    {
        for (Node* n = head; n != nullptr; n = n->next)
            n->child->setProperty(key, value);
    }
    void prepare()
    {
        for (Node* n = head; n != nullptr; n = n->next)
            n->child->prepare();
    }
    void finish()
    {
        for (Node* n = head; n != nullptr; n = n->next)
            n->child->finish();
    }
    /** Deletes every child (newest first) and frees the nodes. */
    void deleteAll() noexcept
    {
        while (head != nullptr) {
            Node* n = head;
            head = n->next;
            delete n->child;
            delete n;
        }
    }
    bool empty() const noexcept { return head == nullptr; }

private:
    struct Node
    {
        Node* next;
        Connectable* child;
    };
    Node* head = nullptr;
};

/** A filter made of owned child stages. setProperty, prepare and finish reach every child
 * (newest first); a derived compound wires its children in its prepare before forwarding. */
template <typename In, typename Out>
class CompoundFilter : public AbstractFilter<In, Out>
{
public:
    void prepare() override { children.prepare(); }
    void finish() override { children.finish(); }
    void setProperty(const char* key, void* value) override { children.setProperty(key, value); }

protected:
    ChildList children;
};

/** Hands each item to every connected sink in connection order, stopping at the first that
 * answers false (and answering false); true when all took it, also with no sinks. */
template <typename T>
class While : public Filter<T, T>
{
public:
    void connect(Sink<T>* sink) override { sinks.push_back(sink); }
    bool put(T* item) override
    {
        for (Sink<T>* sink : sinks)
            if (!sink->put(item))
                return false;
        return true;
    }

protected:
    std::vector<Sink<T>*> sinks;
};

/** A filter whose puts are watched by an observer: before may stop the item, after may change
 * the downstream answer. */
template <typename T>
class ObservableFilter : public AbstractFilter<T, T>
{
public:
    class Observer
    {
    public:
        virtual ~Observer() = default;
        /** False stops the item before it goes downstream. */
        virtual bool before(T* item) { (void)item; return true; }
        /** The answer to give back for the downstream answer. */
        virtual bool after(bool answer) { return answer; }
    };

    void setObserver(Observer* o) noexcept { observer = o; }
    Observer* getObserver() const noexcept { return observer; }

    bool put(T* item) override
    {
        if (observer == nullptr) {
            assert(this->next != nullptr && "ObservableFilter used before it was connected");
            return this->next->put(item);
        }
        if (!observer->before(item))
            return false;
        return observer->after(this->next->put(item));
    }

protected:
    Observer* observer = nullptr; ///< not owned
};

/** A sink whose put calls a function object with the item: its bool result is the answer,
 * a function returning nothing answers true. */
template <typename F, typename T>
class FunctionToSinkAdapter : public Sink<T>
{
public:
    explicit FunctionToSinkAdapter(F function): function(std::move(function)) {}
    bool put(T* item) override
    {
        if constexpr (std::is_void_v<decltype(function(item))>) {
            function(item);
            return true;
        } else {
            return function(item);
        }
    }

private:
    F function;
};

template <typename T, typename F>
FunctionToSinkAdapter<F, T>* makeSinkAdapter(F function)
{
    return new FunctionToSinkAdapter<F, T>(std::move(function));
}

/** Puts the item to `condition` (set by connect); when that answers true, also to `then`. */
template <typename T>
class IfThenFork : public Filter<T, T>
{
public:
    void connect(Sink<T>* sink) override { condition = sink; }
    void setThen(Sink<T>* sink) noexcept { then = sink; }
    bool put(T* item) override
    {
        if (!condition->put(item))
            return false;
        return then->put(item);
    }

protected:
    Sink<T>* condition = nullptr;
    Sink<T>* then = nullptr;
};

/** Puts the item to `condition`, then to `then` on true or `otherwise` on false, and answers
 * that second answer. */
template <typename T>
class IfThenElseFork : public IfThenFork<T>
{
public:
    void setOtherwise(Sink<T>* sink) noexcept { otherwise = sink; }
    bool put(T* item) override
    {
        if (this->condition->put(item))
            return this->then->put(item);
        return otherwise->put(item);
    }

protected:
    Sink<T>* otherwise = nullptr;
};

} // namespace pipeline
