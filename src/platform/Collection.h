// A collection that owns its items, and the item base class. An item joins
// the collection given to its constructor, at its end; the collection frees
// its items when it is cleared or destroyed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/Exception.h"

class TCollection;

class TCollectionItem {
 public:
  explicit TCollectionItem(TCollection* collection);
  virtual ~TCollectionItem();
  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;

  // Copies what this class knows from source. The base knows nothing, so an
  // assignment that no descendant took over is an error.
  virtual void Assign(const TCollectionItem& source) {
    (void)source;
    throw Exception("Cannot assign a collection item to another of a different kind");
  }

  TCollection* Collection() const { return FCollection; }

 private:
  friend class TCollection;
  TCollection* FCollection;
};

class TCollection {
 public:
  TCollection() = default;
  virtual ~TCollection() { Clear(); }
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  TCollectionItem* Item(int index) const { return FItems.at(static_cast<std::size_t>(index)); }

  void Clear() {
    // Detach first, so that an item's destructor does not search the list.
    std::vector<TCollectionItem*> items;
    items.swap(FItems);
    for (TCollectionItem* item : items) {
      item->FCollection = nullptr;
      delete item;
    }
  }

 private:
  friend class TCollectionItem;
  void Insert(TCollectionItem* item) { FItems.push_back(item); }
  void Remove(TCollectionItem* item) {
    const auto it = std::find(FItems.begin(), FItems.end(), item);
    if (it != FItems.end()) FItems.erase(it);
  }

  std::vector<TCollectionItem*> FItems;
};

inline TCollectionItem::TCollectionItem(TCollection* collection) : FCollection(collection) {
  if (FCollection != nullptr) FCollection->Insert(this);
}

// An item that goes away on its own (a descendant's constructor that throws,
// or a caller that deletes it) leaves the collection, so that the collection
// never holds a freed item.
inline TCollectionItem::~TCollectionItem() {
  if (FCollection != nullptr) FCollection->Remove(this);
}
