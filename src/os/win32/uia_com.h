/*
 * Lets the program call UI Automation through C++ interfaces written by hand, and hold the objects
 * it gets in ComPtr. A client creates an automation object from one of the two class ids, asks it
 * for an element, and from there reads properties, searches with conditions, walks to parents or
 * asks for a pattern interface. Calls report failure by HRESULT and hand results out through
 * pointer arguments; an interface handed out carries a reference that the receiver must release.
 * Ids and interface types must be paired by hand, since the results of id-based calls pass through
 * void pointers that the compiler cannot check.
 */
#pragma once
// The few UI Automation client interfaces the program calls, declared here
// from their documented binary interface: the mingw-w64 headers this program
// is built with lack them. Only the vtable order matters for the methods the
// program never calls, so those keep their names but take no arguments.
// Every declaration below must keep its slot: add nothing in between.
#include <windows.h>
#include <oaidl.h>
#include <unknwn.h>

namespace corvanth::os::win32::uia {

// The two array interfaces take pointers to elements and text ranges before those are defined, so
// at least these names must be known first.
struct IUIAutomationElement;
struct IUIAutomationTextRange;
struct IUIAutomationCacheRequest;
struct IUIAutomationTreeWalker;

// {FF48DBA4-60EF-4201-AA87-54103EEF594E}
inline constexpr CLSID kClsidCUIAutomation = {
    0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
// {E22AD333-B25F-460C-83D0-0581107395C9}: the class that also offers
// IUIAutomation2 and its time-outs (Windows 8 and later).
inline constexpr CLSID kClsidCUIAutomation8 = {
    0xe22ad333, 0xb25f, 0x460c, {0x83, 0xd0, 0x05, 0x81, 0x10, 0x73, 0x95, 0xc9}};
// {D22108AA-8AC5-49A5-837B-37BBB3D7591E}: what an element property's
// value (LabeledBy) is asked for.
inline constexpr IID kIidIUIAutomationElement = {
    0xd22108aa, 0x8ac5, 0x49a5, {0x83, 0x7b, 0x37, 0xbb, 0xb3, 0xd7, 0x59, 0x1e}};
// {30CBE57D-D9D0-452A-AB13-7AC5AC4825EE}
inline constexpr IID kIidIUIAutomation = {
    0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
// {34723AFF-0C9D-49D0-9896-7AB52DF8CD8A}
inline constexpr IID kIidIUIAutomation2 = {
    0x34723aff, 0x0c9d, 0x49d0, {0x98, 0x96, 0x7a, 0xb5, 0x2d, 0xf8, 0xcd, 0x8a}};
// {32EBA289-3583-42C9-9C59-3B6D9A1E9B6A}
inline constexpr IID kIidIUIAutomationTextPattern = {
    0x32eba289, 0x3583, 0x42c9, {0x9c, 0x59, 0x3b, 0x6d, 0x9a, 0x1e, 0x9b, 0x6a}};
// {A94CD8B1-0844-4CD6-9D2D-640537AB39E9}
inline constexpr IID kIidIUIAutomationValuePattern = {
    0xa94cd8b1, 0x0844, 0x4cd6, {0x9d, 0x2d, 0x64, 0x05, 0x37, 0xab, 0x39, 0xe9}};
// {78F8EF57-66C3-4E09-BD7C-E79B2004894D}
inline constexpr IID kIidIUIAutomationGridItemPattern = {
    0x78f8ef57, 0x66c3, 0x4e09, {0xbd, 0x7c, 0xe7, 0x9b, 0x20, 0x04, 0x89, 0x4d}};

// Pattern, property and control-type identifiers, and the enumerations the
// calls take.
inline constexpr int kTextPatternId = 10014;
// A pattern id is only half of a pair: GetCurrentPatternAs also wants the IID of the same pattern,
// and the pointer it gives must be used as that interface.
inline constexpr int kValuePatternId = 10002;
inline constexpr int kGridItemPatternId = 10007;
// The property id decides which member of the VARIANT is filled, so check vt before reading one:
// Name comes as VT_BSTR, IsPassword as VT_BOOL and LabeledBy as VT_UNKNOWN.
inline constexpr int kBoundingRectanglePropertyId = 30001;
inline constexpr int kControlTypePropertyId = 30003;
inline constexpr int kNamePropertyId = 30005;
inline constexpr int kClassNamePropertyId = 30012;
inline constexpr int kLabeledByPropertyId = 30018;
inline constexpr int kIsPasswordPropertyId = 30019;
inline constexpr int kIsTextPatternAvailablePropertyId = 30040;
inline constexpr int kEditControlTypeId = 50004;
inline constexpr int kDocumentControlTypeId = 50030;
// Scopes are bits that can be combined: the element itself is 1, so the subtree is 1 + 2 + 4 = 7.
// Children and descendants leave the starting element out of the search; only the subtree scope
// can match it too.
inline constexpr int kTreeScopeChildren = 2;
inline constexpr int kTreeScopeDescendants = 4;
inline constexpr int kTreeScopeSubtree = 7;
// Units are numbered from the smallest up, starting at 0 for a character; ExpandToEnclosingUnit
// and Move take this number.
inline constexpr int kTextUnitParagraph = 4;
inline constexpr int kEndpointStart = 0;
inline constexpr int kEndpointEnd = 1;

// Adds no methods: the program only gets conditions from the automation object and passes them
// back to it or to a search.
struct IUIAutomationCondition : IUnknown {};

struct IUIAutomationElementArray : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Length(int* length) = 0;
  // Valid indexes run from 0 to the length less one. Each call hands out a reference of its own,
  // separate from the array's.
  virtual HRESULT STDMETHODCALLTYPE GetElement(int index, IUIAutomationElement** element) = 0;
};

struct IUIAutomationTextRangeArray : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Length(int* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetElement(int index, IUIAutomationTextRange** range) = 0;
};

// IUnknown fills slots 0 to 2, so SetFocus is slot 3 and GetCurrentPatternAs slot 14. The methods
// without arguments only hold their place: before calling one, give it its real parameters, or the
// callee reads arguments that were never passed.
struct IUIAutomationElement : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeId() = 0;
  // Finding nothing is not a failure: the call succeeds with a null element, so test the pointer
  // as well as the HRESULT.
  virtual HRESULT STDMETHODCALLTYPE FindFirst(int scope, IUIAutomationCondition* condition,
                                              IUIAutomationElement** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAll(int scope, IUIAutomationCondition* condition,
                                            IUIAutomationElementArray** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache() = 0;
  // Asks the application that owns the element, so it can be slow or fail once the element is
  // gone. The caller must clear the VARIANT, as the Variant class does in its destructor.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int property, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx() = 0;
  // Answers from what was fetched along with the element, without another call to its application.
  // It works only for a property added to the cache request that the element was fetched with.
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValue(int property, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx() = 0;
  // The IID must be that of the interface the result is stored as; ComPtr::put_void fits the last
  // argument.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int pattern, REFIID iid, void** object) = 0;
};

// Declared only as far as its first method. Leaving out the end of a vtable does no harm to
// callers, while leaving out a method before a used one would shift it.
struct IUIAutomationCacheRequest : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddProperty(int property) = 0;
};

struct IUIAutomationTreeWalker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetParentElement() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFirstChildElement() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLastChildElement() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNextSiblingElement() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPreviousSiblingElement() = 0;
  virtual HRESULT STDMETHODCALLTYPE NormalizeElement() = 0;
  // Slot 9, after six placeholders. The parent comes with the requested properties already cached,
  // which saves a call for each of them. The root has no parent, so a climb must end on a null
  // pointer.
  virtual HRESULT STDMETHODCALLTYPE GetParentElementBuildCache(IUIAutomationElement* element,
                                                               IUIAutomationCacheRequest* request,
                                                               IUIAutomationElement** parent) = 0;
};

struct IUIAutomationTextRange : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Clone(IUIAutomationTextRange** clone) = 0;
  virtual HRESULT STDMETHODCALLTYPE Compare() = 0;
  // The order is negative, zero or positive as this range's endpoint lies before, at or after the
  // other's. With kEndpointStart here and kEndpointEnd for the other, zero or more means that this
  // range begins at or after the other's end.
  virtual HRESULT STDMETHODCALLTYPE CompareEndpoints(int endpoint, IUIAutomationTextRange* other, int other_endpoint,
                                                     int* order) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit(int unit) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAttribute() = 0;
  virtual HRESULT STDMETHODCALLTYPE FindText() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAttributeValue() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBoundingRectangles() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEnclosingElement() = 0;
  // A max_length of -1 sets no limit. The BSTR belongs to the caller, who frees it with
  // SysFreeString.
  virtual HRESULT STDMETHODCALLTYPE GetText(int max_length, BSTR* text) = 0;
  // Fewer units than asked may be moved at either end of the text, so a loop must stop when moved
  // is 0 or it would never finish.
  virtual HRESULT STDMETHODCALLTYPE Move(int unit, int count, int* moved) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveEndpointByUnit() = 0;
  // Changes this range in place, so clone a range that is still needed. Moving the end of a cloned
  // document range to a selection's start leaves the text before the selection.
  virtual HRESULT STDMETHODCALLTYPE MoveEndpointByRange(int endpoint, IUIAutomationTextRange* other,
                                                        int other_endpoint) = 0;
  virtual HRESULT STDMETHODCALLTYPE Select() = 0;
  virtual HRESULT STDMETHODCALLTYPE AddToSelection() = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFromSelection() = 0;
  virtual HRESULT STDMETHODCALLTYPE ScrollIntoView() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChildren(IUIAutomationElementArray** children) = 0;
};

struct IUIAutomationTextPattern : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RangeFromPoint() = 0;
  virtual HRESULT STDMETHODCALLTYPE RangeFromChild(IUIAutomationElement* child, IUIAutomationTextRange** range) = 0;
  // An array, since a control may allow several selections at once; it may also hold none, so
  // check the length before taking index 0.
  virtual HRESULT STDMETHODCALLTYPE GetSelection(IUIAutomationTextRangeArray** ranges) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVisibleRanges() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentRange(IUIAutomationTextRange** range) = 0;
};

struct IUIAutomationValuePattern : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetValue() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentValue(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentIsReadOnly(BOOL* read_only) = 0;
};

struct IUIAutomationGridItemPattern : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_CurrentContainingGrid() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentRow(int* row) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentColumn(int* column) = 0;
};

// The methods fill slots 3 to 57, and those with real parameters are scattered among placeholders.
// Removing or swapping any line above a called method makes that call run a different function
// with the wrong arguments.
struct IUIAutomation : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CompareElements() = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRootElement(IUIAutomationElement** root) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND window, IUIAutomationElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromPoint() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElement(IUIAutomationElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRootElementBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandleBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromPointBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElementBuildCache(IUIAutomationCacheRequest* request,
                                                                IUIAutomationElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateTreeWalker() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ControlViewWalker() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentViewWalker() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RawViewWalker(IUIAutomationTreeWalker** walker) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RawViewCondition() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ControlViewCondition() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentViewCondition() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCacheRequest(IUIAutomationCacheRequest** request) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateTrueCondition(IUIAutomationCondition** condition) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFalseCondition() = 0;
  // The VARIANT is passed by value but stays the caller's to clear. Its type must suit the
  // property, such as VT_I4 for a control type or VT_BOOL for a flag.
  virtual HRESULT STDMETHODCALLTYPE CreatePropertyCondition(int property, VARIANT value,
                                                            IUIAutomationCondition** condition) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreatePropertyConditionEx() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateAndCondition(IUIAutomationCondition* first, IUIAutomationCondition* second,
                                                       IUIAutomationCondition** condition) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateAndConditionFromArray() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateAndConditionFromNativeArray() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateOrCondition() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateOrConditionFromArray() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateOrConditionFromNativeArray() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateNotCondition() = 0;
  virtual HRESULT STDMETHODCALLTYPE AddAutomationEventHandler() = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAutomationEventHandler() = 0;
  virtual HRESULT STDMETHODCALLTYPE AddPropertyChangedEventHandlerNativeArray() = 0;
  virtual HRESULT STDMETHODCALLTYPE AddPropertyChangedEventHandler() = 0;
  virtual HRESULT STDMETHODCALLTYPE RemovePropertyChangedEventHandler() = 0;
  virtual HRESULT STDMETHODCALLTYPE AddStructureChangedEventHandler() = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveStructureChangedEventHandler() = 0;
  virtual HRESULT STDMETHODCALLTYPE AddFocusChangedEventHandler() = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFocusChangedEventHandler() = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAllEventHandlers() = 0;
  virtual HRESULT STDMETHODCALLTYPE IntNativeArrayToSafeArray() = 0;
  virtual HRESULT STDMETHODCALLTYPE IntSafeArrayToNativeArray() = 0;
  virtual HRESULT STDMETHODCALLTYPE RectToVariant() = 0;
  virtual HRESULT STDMETHODCALLTYPE VariantToRect() = 0;
  virtual HRESULT STDMETHODCALLTYPE SafeArrayToRectNativeArray() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateProxyFactoryEntry() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ProxyFactoryMapping() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyProgrammaticName() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPatternProgrammaticName() = 0;
  virtual HRESULT STDMETHODCALLTYPE PollForPotentialSupportedPatterns() = 0;
  virtual HRESULT STDMETHODCALLTYPE PollForPotentialSupportedProperties() = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckNotSupported() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReservedNotSupportedValue() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReservedMixedAttributeValue() = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromIAccessible() = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromIAccessibleBuildCache() = 0;
};

// Continues the base's vtable at slot 58, which puts put_ConnectionTimeout at 61 and
// put_TransactionTimeout at 63. A slot missing from the base would misdirect these too.
struct IUIAutomation2 : IUIAutomation {
  virtual HRESULT STDMETHODCALLTYPE get_AutoSetFocus(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AutoSetFocus(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ConnectionTimeout(DWORD* milliseconds) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ConnectionTimeout(DWORD milliseconds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TransactionTimeout(DWORD* milliseconds) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TransactionTimeout(DWORD milliseconds) = 0;
};

// An owned interface pointer, released once.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  // Takes the pointer without AddRef and empties the source, so the count stays the same and only
  // one of the two destructors releases it.
  ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ComPtr& operator=(ComPtr&& other) noexcept {
    // Without this test, assigning an object to itself would release its pointer and leave it
    // empty.
    if (this != &other) {
      reset();
      p_ = other.p_;
      other.p_ = nullptr;
    }
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const { return p_; }
  // Does not check for null, so test the object first; the pointer from get is likewise only
  // borrowed and must not be released.
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For a call that hands out a new reference.
  T** put() {
    // Drops the old reference first, because the callee overwrites the pointer without releasing
    // it. Never pass get() and put() of one object to the same call, as in a climb from child to
    // parent: the child could be released before the call uses it.
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  // Takes over a reference the caller holds.
  void attach(T* p) {
    // There is no AddRef here: the caller's reference becomes this object's, and the caller must
    // not release it afterwards.
    reset();
    p_ = p;
  }
  void reset() {
    if (p_) p_->Release();
    // Clearing the pointer keeps a later reset, or the destructor, from releasing it a second
    // time.
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace corvanth::os::win32::uia
