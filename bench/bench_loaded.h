#pragma once
// A model text compiled as the model checker compiles it (twice, so that hybrid
// clocks are numbered after the normal ones, then initialised), for benchmarks.

#include "compiler/compiler_visitor.h"
#include "model/network/system.h"
#include "qova/checking/model_loader.h"
#include "qova/document/document.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

struct Loaded
{
    std::unique_ptr<QOVA::Document> document = std::make_unique<QOVA::Document>();
    std::unique_ptr<CompilerVisitor> compiler;
    std::shared_ptr<System> system;

    explicit Loaded(const std::string& text)
    {
        if (!QOVA::loadXTA(text.c_str(), *document, true) || document->hasErrors())
            throw std::runtime_error("benchmark model does not load");
        compiler = std::make_unique<CompilerVisitor>(document.get());
        std::shared_ptr<System> first = compiler->compileSystem(0);
        const auto hint = static_cast<int64_t>(first->clocks.size() + first->hybridClocks.size());
        first.reset();
        system = compiler->compileSystem(hint);
        system->initialise();
    }
};
