/*
 * Turns formula text such as "2+node:Door.x*3" into a list of tokens, evaluates that list, and
 * links a formula to the property its result goes to. Compiling is lazy: a new text or the loss of
 * a linked operand only lowers a flag, and the next EnsureCompiled scans the text into a fresh
 * expression and copies its tokens over. References are looked up through the world during the
 * scan, so evaluation works on properties already found and reads their current values. Callers
 * evaluate first and hand the value to AssignResult, which passes it to the target.
 */
#include "expression.h"

#include "namednode.h"
#include "property.h"
#include "soundresource.h"
#include "typedvalue.h"
#include "world.h"
#include "worldstream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// State of the operand being read. A point moves Number to NumberWithPoint and Name to
// NameWithPoint; EndOperand returns it to Nothing.
enum class CCollecting
{
    Nothing,
    Number,
    NumberWithPoint,
    // Still without a point. A run that ends in this state is refused, since a reference needs
    // "object.property".
    Name,
    // Also given at once to a run that starts with a digit but is no number, such as "2nd.x",
    // before its point is reached. If no point follows, ResolveReference refuses it.
    NameWithPoint,
};

bool IsOperator(char c)
{
    return c == '+' || c == '-' || c == '*' || c == '/';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Operation and precedence of an operator character.
int32_t OperationOf(char c)
{
    return c == '+' ? 0 : c == '-' ? 1 : c == '*' ? 2 : 3;
}

// Gives "+" 1, "-" 2, "*" 3 and "/" 4, so no two operators share a rank. In "8*4/2" the division
// goes first: 4/2 is 2, then 8*2 is 16.
int32_t PrecedenceOf(char c)
{
    return OperationOf(c) + 1;
}

// The caller owns the new property and must pass it to a token as owned or put it in a smart
// pointer.
CProperty *NewFloat(float value)
{
    auto *property = new CProperty(ZWORLD_VALUE_FLOAT);
    property->SetAll(value);
    return property;
}

// Single use: the scan state is not reset, so each text needs its own compiler. The text is not
// copied and must stay alive until Run returns.
class CCompiler
{
  public:
    CCompiler(CWorld *world, const char *text) : FWorld(world), FText(text) {}

    // Returns null with the error set when the scan fails; the half-built expression and its
    // tokens are then discarded. An empty text succeeds and gives an expression without tokens.
    std::unique_ptr<CExpression> Run(int32_t &error)
    {
        auto expression = std::make_unique<CExpression>(FWorld);
        FExpression = expression.get();
        error = Scan();
        if (error != ZRUNTIME_EXPRESSION_OK)
            return nullptr;
        FExpression->DeepestLevel = FDeepest;
        return expression;
    }

  private:
    // Goes through the text once. Operators, parentheses and the end of the text finish an
    // operand; a space does not, it becomes part of the token. As operator characters split the
    // text everywhere, a name containing "-" cannot be referred to from a formula.
    int32_t Scan()
    {
        const size_t length = std::strlen(FText);
        for (size_t i = 0; i < length; ++i) {
            const char c = FText[i];
            int32_t error = ZRUNTIME_EXPRESSION_OK;
            if (IsDigit(c)) {
                if (FCollecting == CCollecting::Nothing) {
                    // A run with anything but digits and points up to the
                    // next operator or ")" is a reference.
                    FCollecting = CCollecting::Number;
                    // Decided by looking ahead, because "12.5" and "12b.x" begin alike and a
                    // number may not turn into a name later.
                    for (size_t j = i; j < length && !IsOperator(FText[j]) && FText[j] != ')'; ++j)
                        if (!IsDigit(FText[j]) && FText[j] != '.') {
                            FCollecting = CCollecting::NameWithPoint;
                            break;
                        }
                }
                error = Append(c);
            } else if (c == '.') {
                // A second point in a number, as in "1.2.3", and a leading one, as in ".5", reach
                // the last branch and are refused. A reference may hold several points.
                if (FCollecting == CCollecting::Number)
                    FCollecting = CCollecting::NumberWithPoint;
                else if (FCollecting == CCollecting::Name || FCollecting == CCollecting::NameWithPoint)
                    FCollecting = CCollecting::NameWithPoint;
                else
                    return ZRUNTIME_EXPRESSION_SYNTAX;
                error = Append(c);
            } else if (c == '(') {
                // A group may start the text or follow an operator or another "(". There is no
                // implied multiplication: "2(3)" and "(1)(2)" are refused.
                if (FCollecting != CCollecting::Nothing || FLast == ZRUNTIME_TOKEN_OPERAND ||
                    FLast == ZRUNTIME_TOKEN_CLOSE)
                    return ZRUNTIME_EXPRESSION_SYNTAX;
                // The difference is the number of groups open now, so exactly the maximum may be
                // open at once and one more is refused.
                if (FLevel - ZRUNTIME_EXPRESSION_BASE_LEVEL >= ZRUNTIME_EXPRESSION_MAX_NESTING)
                    return ZRUNTIME_EXPRESSION_TOO_DEEP;
                ++FLevel;
                FDeepest = std::max(FDeepest, FLevel);
                Add(ZRUNTIME_TOKEN_OPEN, FLevel);
            } else if (c == ')') {
                if ((error = EndOperand()) != ZRUNTIME_EXPRESSION_OK)
                    return error;
                // Refuses "()", "(1+)" and a ")" with no open group. The completion with 0 applies
                // at the end of the text, not at the end of a group.
                if ((FLast != ZRUNTIME_TOKEN_OPERAND && FLast != ZRUNTIME_TOKEN_CLOSE) ||
                    FLevel <= ZRUNTIME_EXPRESSION_BASE_LEVEL)
                    return ZRUNTIME_EXPRESSION_SYNTAX;
                Add(ZRUNTIME_TOKEN_CLOSE, 0);
                --FLevel;
            } else if (IsOperator(c)) {
                if ((error = EndOperand()) != ZRUNTIME_EXPRESSION_OK)
                    return error;
                // An operator needs a value to its left, so there are no signs: "-3" and "2*-3"
                // are refused.
                if (FLast != ZRUNTIME_TOKEN_OPERAND && FLast != ZRUNTIME_TOKEN_CLOSE)
                    return ZRUNTIME_EXPRESSION_SYNTAX;
                // For an operator, Level holds the precedence, which CEvaluator compares; for "("
                // it holds the nesting depth.
                Add(ZRUNTIME_TOKEN_OPERATOR, PrecedenceOf(c))->Operation = OperationOf(c);
            } else {
                if (FCollecting == CCollecting::Number || FCollecting == CCollecting::NumberWithPoint)
                    return ZRUNTIME_EXPRESSION_SYNTAX;
                if (FCollecting == CCollecting::Nothing)
                    FCollecting = CCollecting::Name;
                error = Append(c);
            }
            if (error != ZRUNTIME_EXPRESSION_OK)
                return error;
        }
        // The last operand has no operator or ")" behind it to finish it, so it is added here,
        // before FLast is tested.
        if (const int32_t error = EndOperand(); error != ZRUNTIME_EXPRESSION_OK)
            return error;
        // A formula ending in an operator is completed with 0.
        if (FLast == ZRUNTIME_TOKEN_OPERATOR)
            Add(ZRUNTIME_TOKEN_OPERAND, 0)->SetValue(NewFloat(0.0f), true);
        // Groups left open are an error even after the completion: "2*(3+" gets its 0 and is still
        // refused.
        return FLevel > ZRUNTIME_EXPRESSION_BASE_LEVEL ? ZRUNTIME_EXPRESSION_SYNTAX : ZRUNTIME_EXPRESSION_OK;
    }

    // Tokens longer than the limit are refused rather than cut.
    int32_t Append(char c)
    {
        // A token of exactly the limit fits, the same bound that ResolveReference applies.
        if (FToken.size() >= ZRUNTIME_EXPRESSION_TOKEN_LIMIT)
            return ZRUNTIME_EXPRESSION_SYNTAX;
        FToken.push_back(c);
        return ZRUNTIME_EXPRESSION_OK;
    }

    // The expression being made counts as compiled, so it takes every token.
    CExprToken *Add(int32_t type, int32_t level)
    {
        CExprToken *token = FExpression->AddToken(type, level);
        FLast = type;
        return token;
    }

    // Makes a token of the collected characters, or does nothing when there are none, as between
    // ")" and an operator. Called before each operator or ")" is checked, so that FLast already
    // tells of the operand in front of it.
    int32_t EndOperand()
    {
        const CCollecting collected = FCollecting;
        if (collected == CCollecting::Nothing)
            return ZRUNTIME_EXPRESSION_OK;
        FCollecting = CCollecting::Nothing;
        const std::string token = std::move(FToken);
        FToken.clear();
        if (collected == CCollecting::Name)
            return ZRUNTIME_EXPRESSION_SYNTAX;
        // Refuses a value right behind a closed group, as in "(1)2".
        if (FLast != 0 && FLast != ZRUNTIME_TOKEN_OPERATOR && FLast != ZRUNTIME_TOKEN_OPEN)
            return ZRUNTIME_EXPRESSION_SYNTAX;
        if (collected == CCollecting::NameWithPoint) {
            int32_t error = ZRUNTIME_EXPRESSION_OK;
            // A reference that cannot be found fails the whole compilation, with the error of the
            // lookup.
            CProperty *property = ResolveReference(FWorld, token.c_str(), error);
            if (!property)
                return error;
            // Not owned: the property belongs to a sound or node, and the token follows its
            // current value. Number constants are owned by their token.
            Add(ZRUNTIME_TOKEN_OPERAND, 0)->SetValue(property, false);
            return ZRUNTIME_EXPRESSION_OK;
        }
        Add(ZRUNTIME_TOKEN_OPERAND, 0)->SetValue(NewFloat(ReadFloating(token.c_str())), true);
        return ZRUNTIME_EXPRESSION_OK;
    }

    TCheckedPtr<CWorld, "(anonymous namespace)::CCompiler::FWorld"> FWorld;
    const char *FText;
    CExpression *FExpression = nullptr;
    CCollecting FCollecting = CCollecting::Nothing;
    std::string FToken;
    // Type of the last token added; 0 before the first, which lets an operand start the text but
    // not an operator.
    int32_t FLast = 0;
    int32_t FLevel = ZRUNTIME_EXPRESSION_BASE_LEVEL;
    // Highest level reached; unlike FLevel it does not drop when a group closes.
    int32_t FDeepest = ZRUNTIME_EXPRESSION_BASE_LEVEL;
};

// The combination of two values as a new property; float 0 when the left
// kind combines with nothing.
CProperty *Combine(const CProperty *left, const CProperty *right, int32_t operation)
{
    CProperty *result = nullptr;
    // A null side, such as an operand whose property is gone, also gives 0.
    if (left && right)
        left->Combine(right, result, operation);
    return result ? result : NewFloat(0.0f);
}

// Evaluates a token list in one pass, with a stack of operands and one of
// pending operators and open groups. An operator waits until one of no
// higher precedence follows (or its group ends), so operators combine as the
// reduction by precedence ("/" before "*" before "-" before "+", equal ones
// left to right, groups innermost first) combines them: the same pairs, in
// the same roles, give the same values.
class CEvaluator
{
  public:
    // The final value (null when there are no tokens, or a lone operand has
    // none); false when the tokens do not form a formula.
    bool Run(const CExpression &expression, std::unique_ptr<CProperty> &result)
    {
        // Operands and operators must alternate. This also guarantees that each pending operator
        // has both of its values on the stack when ReduceDownTo runs.
        bool operand = true; // an operand or "(" comes next
        for (const CExprToken *t = expression.GetFirstToken(); t; t = t->Next()) {
            switch (t->Type) {
            case ZRUNTIME_TOKEN_OPERAND:
                if (!operand)
                    return false;
                // The token keeps its value; an entry owns a property only once it holds a
                // combined result.
                FOperands.push_back({nullptr, t->GetValue()});
                operand = false;
                break;
            case ZRUNTIME_TOKEN_OPEN:
                if (!operand)
                    return false;
                FPending.push_back({ZRUNTIME_TOKEN_OPEN, 0, 0});
                break;
            case ZRUNTIME_TOKEN_OPERATOR:
                if (operand)
                    return false;
                // For "2+3*4-5", "+" waits when "*" comes; "-" (2) then settles "*" (3) to 12 but
                // leaves "+" (1). At the end 12-5 gives 7 and 2+7 gives 9.
                ReduceDownTo(t->Level);
                FPending.push_back({ZRUNTIME_TOKEN_OPERATOR, t->Level, t->Operation});
                operand = true;
                break;
            case ZRUNTIME_TOKEN_CLOSE:
                if (operand)
                    return false;
                // The lowest possible precedence settles every operator back to the nearest "(",
                // which is then on top and is popped. An empty stack means the ")" had no partner.
                ReduceDownTo(INT32_MIN);
                if (FPending.empty())
                    return false;
                FPending.pop_back();
                break;
            default:
                return false;
            }
        }
        if (FOperands.empty() && FPending.empty())
            return true;
        if (operand)
            return false;
        ReduceDownTo(INT32_MIN);
        if (!FPending.empty() || FOperands.size() != 1)
            return false;
        const CProperty *value = FOperands.back().Value;
        // Cloned because the value belongs either to a token or to the operand stack, which goes
        // with the evaluator.
        result.reset(value ? value->Clone() : nullptr);
        return true;
    }

  private:
    // Owned comes first, so that Value lets go of it before it is deleted.
    struct COperand
    {
        std::unique_ptr<CProperty> Owned;
        TCheckedPtr<const CProperty, "(anonymous namespace)::CEvaluator::COperand::Value"> Value;
    };
    struct CPending
    {
        int32_t Type;
        int32_t Precedence;
        int32_t Operation;
    };

    // Combines the pending operators of the current group whose precedence
    // is at least the given one, latest first.
    void ReduceDownTo(int32_t precedence)
    {
        while (!FPending.empty() && FPending.back().Type == ZRUNTIME_TOKEN_OPERATOR &&
               FPending.back().Precedence >= precedence) {
            const int32_t operation = FPending.back().Operation;
            FPending.pop_back();
            // Moved out before the pop, so that an intermediate result on the right lives until
            // the combination is made.
            COperand right = std::move(FOperands.back());
            FOperands.pop_back();
            COperand &left = FOperands.back();
            CProperty *combined = Combine(left.Value, right.Value, operation);
            // Value turns to the new property before the old one goes.
            left.Value = combined;
            left.Owned.reset(combined);
        }
    }

    std::vector<COperand> FOperands;
    std::vector<CPending> FPending;
};

} // namespace

CExprToken::CExprToken(int32_t type, int32_t level, CNodeLinkListener *listener)
    : Type(type), Level(level), FNamed(listener)
{
}

CExprToken::~CExprToken() = default;

// At most one of the two holders is set. An owned value is deleted with the token or when
// replaced; any other is only linked, and the link reports its loss to the listener.
void CExprToken::SetValue(CProperty *value, bool owned)
{
    FOwned.reset(owned ? value : nullptr);
    FNamed = owned ? nullptr : value;
}

CProperty *CExprToken::GetValue() const
{
    return FOwned ? FOwned.get() : FNamed.Get();
}

CExpression::CExpression(CWorld *world) : FWorld(static_cast<CWorldHost *>(world)) {}

// The source is not const because it may have to be compiled first. If that fails, the copy gets
// the world alone. Name, text and target reference are not carried over.
CExpression::CExpression(CExpression &source) : FWorld(source.FWorld.Get())
{
    if (!source.EnsureCompiled())
        return;
    CopyTokensFrom(source);
    DeepestLevel = source.DeepestLevel;
    FTarget = source.FTarget.Get();
}

// Constants are cloned and named properties shared. The new tokens take this expression as
// listener, so a lost operand is reported here and not to the source, which may be a short-lived
// compilation result.
void CExpression::CopyTokensFrom(const CExpression &source)
{
    for (CExprToken *t = source.GetFirstToken(); t; t = t->Next()) {
        auto *copy = new CExprToken(t->Type, t->Level, this);
        copy->Operation = t->Operation;
        if (CProperty *value = t->GetValue())
            copy->SetValue(t->IsOwned() ? value->Clone() : value, t->IsOwned());
        Append(copy);
    }
}

CExprToken *CExpression::AddToken(int32_t type, int32_t level)
{
    if (!EnsureCompiled())
        return nullptr;
    auto *token = new CExprToken(type, level, this);
    Append(token);
    return token;
}

void CExpression::ClearTokens()
{
    while (CListItem *token = GetFirst())
        Remove(token);
}

CWorld *CExpression::GetWorld() const
{
    return static_cast<CWorld *>(FWorld.Get());
}

bool CExpression::EnsureCompiled()
{
    if (FCompiled)
        return true;
    // Raised before the work, so a nested call on this expression returns at once; lowered again
    // on failure, so the next call retries.
    FCompiled = 1;
    int32_t error = ZRUNTIME_EXPRESSION_OK;
    std::unique_ptr<CExpression> compiled = CompileExpression(GetWorld(), GetText(), error);
    if (!compiled) {
        FCompiled = 0;
        return false;
    }
    // The old tokens go only after a successful compilation; a failed one leaves them in the list,
    // with the flag down.
    ClearTokens();
    CopyTokensFrom(*compiled);
    DeepestLevel = compiled->DeepestLevel;
    return true;
}

// Looks the target up on first use and keeps it. FTargetTried stops a failed search from being
// repeated on each call until the reference is set again.
CProperty *CExpression::GetTarget()
{
    if (!FTarget && !FTargetTried && FWorld && FTargetReference) {
        FTargetTried = 1;
        int32_t error = ZRUNTIME_EXPRESSION_OK;
        FTarget = ResolveReference(GetWorld(), FTargetReference->c_str(), error);
    }
    return FTarget;
}

void CExpression::LinkedNodeGone(CNodeLink &link)
{
    // A lost target does not touch the tokens; clearing the flag lets GetTarget search for the
    // name again.
    if (&link == &FTarget) {
        FTargetTried = 0;
        return;
    }
    // The operand's name is looked for again when the text is compiled anew.
    FCompiled = 0;
}

void CExpression::AssignResult(const CProperty *value)
{
    if (!value || !EnsureCompiled())
        return;
    if (CProperty *target = GetTarget())
        target->Set(value);
}

// The tokens of the old text stay in the list until the next successful EnsureCompiled.
void CExpression::SetText(const char *text)
{
    FText = text ? std::optional<std::string>(text) : std::nullopt;
    FCompiled = 0;
}

void CExpression::SetName(const char *text)
{
    FName = text ? std::optional<std::string>(text) : std::nullopt;
}

void CExpression::SetTargetReference(const char *text)
{
    FTargetReference = text ? std::optional<std::string>(text) : std::nullopt;
    // GetTarget returns a target it already has without looking at the reference, so the old one
    // must be dropped here.
    FTarget = nullptr;
    FTargetTried = 0;
}

std::unique_ptr<CExpression> CompileExpression(CWorld *world, const char *text, int32_t &error)
{
    if (!text) {
        error = ZRUNTIME_EXPRESSION_SYNTAX;
        return nullptr;
    }
    return CCompiler(world, text).Run(error);
}

// A formula that cannot be compiled or evaluated gives float 0, but one without tokens, such as an
// empty text, gives null. AssignResult accepts that null and does nothing.
std::unique_ptr<CProperty> EvaluateExpression(CExpression *expression)
{
    if (!expression || !expression->EnsureCompiled())
        return std::unique_ptr<CProperty>(NewFloat(0.0f));
    std::unique_ptr<CProperty> result;
    if (!CEvaluator().Run(*expression, result))
        return std::unique_ptr<CProperty>(NewFloat(0.0f));
    return result;
}

// Splits at the first point, then splits the object part at its first colon: "node:Door.a.b" is
// kind "node", object "Door", property "a.b". The kind ignores case. A null world is allowed and
// ends in the no-object error.
CProperty *ResolveReference(CWorld *world, const char *text, int32_t &error)
{
    error = ZRUNTIME_EXPRESSION_OK;
    const char *point = text ? std::strchr(text, '.') : nullptr;
    if (!text || !*text || !point || std::strlen(text) > ZRUNTIME_EXPRESSION_TOKEN_LIMIT) {
        error = ZRUNTIME_EXPRESSION_SYNTAX;
        return nullptr;
    }
    std::string object(text, point);
    const std::string property(point + 1);
    std::string kind;
    if (const size_t colon = object.find(':'); colon != std::string::npos) {
        kind = object.substr(0, colon);
        object = object.substr(colon + 1);
        if (strcasecmp(kind.c_str(), "sound") != 0 && strcasecmp(kind.c_str(), "node") != 0) {
            error = ZRUNTIME_EXPRESSION_UNKNOWN_KIND;
            return nullptr;
        }
    }
    const bool anyKind = kind.empty();
    CProperty *found = nullptr;
    if (anyKind || strcasecmp(kind.c_str(), "sound") == 0) {
        CSoundManager *sounds = world ? world->GetSoundList() : nullptr;
        CSoundResource *sound = sounds ? sounds->FindSound(object.c_str()) : nullptr;
        if (!sound && !anyKind) {
            error = ZRUNTIME_EXPRESSION_NO_OBJECT;
            return nullptr;
        }
        if (sound)
            found = dynamic_cast<CProperty *>(sound->FindByName(property));
    }
    if (anyKind || strcasecmp(kind.c_str(), "node") == 0) {
        CNamedNode *root = world ? world->GetRootNode() : nullptr;
        CNamedNode *node = root ? root->FindByName(object.c_str()) : nullptr;
        if (!node) {
            error = ZRUNTIME_EXPRESSION_NO_OBJECT;
            return nullptr;
        }
        // The cast selects the lookup among the node's own items instead of the search for a node
        // used above. An item that is no property counts as not found.
        auto *own = dynamic_cast<CProperty *>(static_cast<CNamedItemList *>(node)->FindByName(property));
        if (found || !own) {
            error = ZRUNTIME_EXPRESSION_NO_PROPERTY;
            return nullptr;
        }
        found = own;
    }
    if (!found)
        error = ZRUNTIME_EXPRESSION_NO_OBJECT;
    return found;
}

CExpressionList::CExpressionList(CWorld *world) : FWorld(static_cast<CWorldHost *>(world)) {}

CWorld *CExpressionList::GetWorld() const
{
    return static_cast<CWorld *>(FWorld.Get());
}

// Case-sensitive, first match in list order. Unnamed expressions are passed over and a null name
// finds nothing.
CExpressionEntry *CExpressionList::FindByName(const char *name) const
{
    for (CExpressionEntry *entry = GetFirstEntry(); name && entry; entry = entry->Next())
        if (const char *own = entry->Expression->GetName(); own && std::strcmp(own, name) == 0)
            return entry;
    return nullptr;
}

CExpressionEntry *CExpressionList::FindById(uint32_t id) const
{
    for (CExpressionEntry *entry = GetFirstEntry(); entry; entry = entry->Next())
        if (entry->Id == id)
            return entry;
    return nullptr;
}

// Null is refused because FindByName and Write use the expression of each entry without a test.
CExpressionEntry *CExpressionList::Add(CExpression *expression)
{
    if (!expression)
        return nullptr;
    auto *entry = new CExpressionEntry(expression, NextObjectId());
    Append(entry);
    return entry;
}

bool CExpressionList::Write(CChunkStream &stream) const
{
    for (CExpressionEntry *entry = GetFirstEntry(); entry; entry = entry->Next())
        WriteSubChunk(stream, ChunkTag("72EN"), [&](CChunkStream &outer) {
            WriteSubChunk(outer, ChunkTag("7ESB"), [&](CChunkStream &out) {
                // Not const, since GetTarget may have to resolve the reference while writing. The
                // target goes out as its id, with 0 for none.
                CExpression &expression = *entry->Expression;
                out.WriteULong(entry->Id);
                out.WriteString(expression.GetText());
                out.WriteString(expression.GetName());
                const CProperty *target = expression.GetTarget();
                out.WriteULong(target ? target->GetId() : 0);
            });
        });
    return true;
}
