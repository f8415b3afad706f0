#pragma once
// Expressions: small formulas over numbers and property references that an
// author writes as text (node:Head.Speed*2+1) and a running world evaluates,
// for instance to set a property to a computed value. The text compiles
// into a token list; evaluation reduces the list by operator precedence and
// parentheses with the property arithmetic of the typed values. Compiling
// and evaluating take time in proportion to the text; formulas nested
// deeper than ZRUNTIME_EXPRESSION_MAX_NESTING are refused.
//
// References have the form [kind:]object.property with kind "node" or
// "sound"; without a kind the object must be a named node.
//
// Ownership: an expression owns its tokens, its texts and the values of
// its number operands and partial results; referenced properties belong to
// their nodes or sounds, and the expression names them (its operands and its
// target) by link. An operand deleted leaves the expression to be compiled
// again from its text at its next use, so its name reads as a name that does
// not resolve; a target deleted is looked for again once. The expression list
// owns its expressions. An expression names its world by link too: one the
// host keeps past its world resolves no reference, so a formula that names
// one does not compile.

#include "checkedpointer.h"
#include "chunknode.h"
#include "chunkstream.h"
#include "itemlist.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CProperty;
class CWorld;
class CWorldHost;

// Token types.
constexpr int32_t ZRUNTIME_TOKEN_OPERAND = 1;
constexpr int32_t ZRUNTIME_TOKEN_OPERATOR = 2;
constexpr int32_t ZRUNTIME_TOKEN_OPEN = 3;
constexpr int32_t ZRUNTIME_TOKEN_CLOSE = 4;
// The nesting level outside every parenthesis.
constexpr int32_t ZRUNTIME_EXPRESSION_BASE_LEVEL = 4;
// The longest token or reference, in characters.
constexpr size_t ZRUNTIME_EXPRESSION_TOKEN_LIMIT = 259;
// The deepest nesting of parentheses a formula may have. Written by hand,
// formulas stay far below it; deeper text is damaged or hostile.
constexpr int32_t ZRUNTIME_EXPRESSION_MAX_NESTING = 200;

// Compile and reference errors.
constexpr int32_t ZRUNTIME_EXPRESSION_OK = 0;
constexpr int32_t ZRUNTIME_EXPRESSION_SYNTAX = 1;
constexpr int32_t ZRUNTIME_EXPRESSION_UNKNOWN_KIND = 3;
constexpr int32_t ZRUNTIME_EXPRESSION_NO_OBJECT = 4;
constexpr int32_t ZRUNTIME_EXPRESSION_NO_PROPERTY = 5;
// Parentheses nested deeper than ZRUNTIME_EXPRESSION_MAX_NESTING.
constexpr int32_t ZRUNTIME_EXPRESSION_TOO_DEEP = 6;

class CExprToken : public CListItem
{
  public:
    // The listener hears when a property the token names is deleted.
    CExprToken(int32_t type, int32_t level, CNodeLinkListener *listener = nullptr);
    ~CExprToken() override;
    CExprToken *Next() const { return static_cast<CExprToken *>(GetNext()); }
    CExprToken *Previous() const { return static_cast<CExprToken *>(GetPrevious()); }
    // The operand's value: owned (a number) or a property the token names,
    // none once that property is deleted.
    void SetValue(CProperty *value, bool owned);
    CProperty *GetValue() const;
    bool IsOwned() const { return FOwned != nullptr; }

    int32_t Type;
    // "(": its nesting level (5 for the outermost); operator: precedence.
    int32_t Level;
    // Operator: 0 add, 1 subtract, 2 multiply, 3 divide.
    int32_t Operation = 0;

  private:
    std::unique_ptr<CProperty> FOwned;
    TNodeLink<CProperty> FNamed;
};

class CExpression : public CItemList, private CNodeLinkListener
{
  public:
    explicit CExpression(CWorld *world);
    // The source's tokens (own values cloned), deepest level and resolved
    // target, once the source compiles; text, name and target reference
    // stay empty.
    explicit CExpression(CExpression &source);
    ~CExpression() override = default;

    CExprToken *GetFirstToken() const { return static_cast<CExprToken *>(GetFirst()); }
    // Appends a token without value; null when the expression does not
    // compile. A property the token is given to name is named by link.
    CExprToken *AddToken(int32_t type, int32_t level);
    void ClearTokens();
    // Compiles the text on first use; false (and tried again next time)
    // when it does not compile.
    bool EnsureCompiled();
    // The property the target reference names, resolved once (also when
    // nothing is found) and once again after the property found is deleted.
    CProperty *GetTarget();
    // Sets the target property to the value when the expression compiles
    // and has a target.
    void AssignResult(const CProperty *value);

    void SetText(const char *text);
    const char *GetText() const { return FText ? FText->c_str() : nullptr; }
    void SetName(const char *text);
    const char *GetName() const { return FName ? FName->c_str() : nullptr; }
    void SetTargetReference(const char *text);
    const char *GetTargetReference() const { return FTargetReference ? FTargetReference->c_str() : nullptr; }
    // Compiled: the token list is current; cleared, the text is compiled on
    // first use.
    void SetCompiled(bool flag) { FCompiled = flag ? 1 : 0; }
    bool IsCompiled() const { return FCompiled != 0; }
    // None once the world is deleted.
    CWorld *GetWorld() const;

    int32_t DeepestLevel = ZRUNTIME_EXPRESSION_BASE_LEVEL;

  private:
    void CopyTokensFrom(const CExpression &source);
    // An operand's or the target's property was deleted.
    void LinkedNodeGone(CNodeLink &link) override;

    TNodeLink<CWorldHost> FWorld;
    TNodeLink<CProperty> FTarget{this};
    uint8_t FTargetTried = 0;
    uint8_t FCompiled = 1;
    std::optional<std::string> FName;
    std::optional<std::string> FText;
    std::optional<std::string> FTargetReference;
};

// Compiles the text against the world's references; null with the error
// set when it does not compile (a null text is a syntax error).
std::unique_ptr<CExpression> CompileExpression(CWorld *world, const char *text, int32_t &error);
// The value of the expression, the caller's: float 0 when it does not
// compile (or its tokens, added by hand, do not form a formula), null when
// it has no tokens.
std::unique_ptr<CProperty> EvaluateExpression(CExpression *expression);
// The property a reference names; null with the error set when none.
CProperty *ResolveReference(CWorld *world, const char *text, int32_t &error);

class CExpressionEntry : public CListItem
{
  public:
    CExpressionEntry(CExpression *expression, uint32_t id) : Expression(expression), Id(id) {}
    CExpressionEntry *Next() const { return static_cast<CExpressionEntry *>(GetNext()); }
    std::unique_ptr<CExpression> Expression;
    uint32_t Id;
};

class CExpressionList : public CItemList
{
  public:
    explicit CExpressionList(CWorld *world = nullptr);
    CExpressionEntry *GetFirstEntry() const { return static_cast<CExpressionEntry *>(GetFirst()); }
    // Case-sensitive; null for a null name.
    CExpressionEntry *FindByName(const char *name) const;
    CExpressionEntry *FindById(uint32_t id) const;
    // Takes the expression; the entry gets the next object id.
    CExpressionEntry *Add(CExpression *expression);
    // One "72EN" holding one "7ESB" (id, text, name, target id) per entry.
    bool Write(CChunkStream &stream) const;
    // None once the world went (a list the host made may outlive it).
    CWorld *GetWorld() const;

  private:
    TNodeLink<CWorldHost> FWorld;
};
