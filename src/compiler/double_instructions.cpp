/*
 * Sorts opcodes by how many double operands their function takes, so that a caller can choose
 * between applyUnary and applyBinary before running or folding an instruction. The two sets are
 * disjoint, and an opcode in neither, such as doublePowInt, gets false from both tests.
 */
#include "compiler/double_instructions.h"

namespace bytecode {

bool isUnaryDoubleFunction(Opcode op) noexcept
{
    // Keep these labels equal to the cases of applyUnary: an opcode listed only here would get
    // null back, which reads as success, with its result never written.
    switch (op) {
    case Opcode::doubleNeg: case Opcode::doubleFAbs: case Opcode::doubleExp: case Opcode::doubleExp2:
    case Opcode::doubleExpM1: case Opcode::doubleLn: case Opcode::doubleLog: case Opcode::doubleLog10:
    case Opcode::doubleLog2: case Opcode::doubleLog1P: case Opcode::doubleSqrt: case Opcode::doubleCbrt:
    case Opcode::doubleSin: case Opcode::doubleCos: case Opcode::doubleTan: case Opcode::doubleASin:
    case Opcode::doubleACos: case Opcode::doubleATan: case Opcode::doubleSinH: case Opcode::doubleCosH:
    case Opcode::doubleTanH: case Opcode::doubleASinH: case Opcode::doubleACosH: case Opcode::doubleATanH:
    case Opcode::doubleErf: case Opcode::doubleErfc: case Opcode::doubleTGamma: case Opcode::doubleLGamma:
    case Opcode::doubleCeil: case Opcode::doubleFloor: case Opcode::doubleTrunc: case Opcode::doubleRound:
    case Opcode::doubleLogB:
        return true;
    default:
        return false;
    }
}

bool isBinaryDoubleFunction(Opcode op) noexcept
{
    // The same pairing holds with the cases of applyBinary.
    switch (op) {
    case Opcode::doublePlus: case Opcode::doubleMinus: case Opcode::doubleMul: case Opcode::doubleDiv:
    case Opcode::doublePow: case Opcode::doubleMin: case Opcode::doubleMax: case Opcode::doubleFMod:
    case Opcode::doubleFMax: case Opcode::doubleFMin: case Opcode::doubleFDim: case Opcode::doubleHypot:
    case Opcode::doubleATan2: case Opcode::doubleNextAfter: case Opcode::doubleCopySign:
        return true;
    default:
        return false;
    }
}

}  // namespace bytecode
