#pragma once
// Reuse of the large blocks of a separation's tensors. A separation makes the same few large
// tensors for every segment or chunk (spectrograms, network inputs, inverse transforms), and a block
// new to the process is paid for in page faults on its first touch, as many as it has pages, then
// given back to the system. While a scope of a pool is open on a thread, the tensors made there take
// their large blocks from the pool and, wherever they are destroyed, put them back on its shelf for
// the next tensor of the same size. The model that owns the pool releases the shelf when a
// separation ends, so no working storage outlives the call.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace tessaro::core {

class BlockPool {
  struct Shelf;

 public:
  // Blocks below this size come from the heap as before: its free lists serve them well.
  static constexpr std::size_t kLargeBlock = 1 << 20;

  // Tensors made on this thread while the scope is open take their large blocks from the pool.
  // Scopes nest; the innermost one counts.
  class Scope {
   public:
    explicit Scope(BlockPool& pool) noexcept : previous_(current()) { current() = &pool; }
    ~Scope() { current() = previous_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    BlockPool* previous_;
  };

  // One separation's use of the pool: a scope on the calling thread, and the shelf released when
  // the separation ends, however it ends.
  class Run {
   public:
    explicit Run(BlockPool& pool) noexcept : pool_(pool), scope_(pool) {}
    ~Run() { pool_.release(); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

   private:
    BlockPool& pool_;
    Scope scope_;
  };

  BlockPool() : shelf_(std::make_shared<Shelf>()) {}
  // Blocks still held by tensors are freed when those tensors go.
  ~BlockPool() { shelf_->close(); }
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // Frees the blocks on the shelf; blocks in use come back to it.
  void release() noexcept { shelf_->release(); }
  // Bytes of the blocks on the shelf.
  std::size_t shelvedBytes() const { return shelf_->bytes(); }

  // Raw storage of `bytes` for a tensor. A large block on a thread with an open scope comes from the
  // pool and `keeper` is set to what puts it back when the last owner lets go of it; otherwise the
  // block comes from operator new[] and `keeper` stays empty.
  static void* take(std::size_t bytes, std::shared_ptr<void>& keeper) {
    BlockPool* pool = current();
    if (pool == nullptr || bytes < kLargeBlock) return ::operator new[](bytes);
    std::shared_ptr<Shelf> shelf = pool->shelf_;
    void* block = shelf->take(bytes);
    // Should the keeper not be made, shared_ptr puts the block back itself.
    keeper = std::shared_ptr<void>(block, PutBack{shelf, bytes});
    return block;
  }

 private:
  struct Shelf {
    void* take(std::size_t bytes) {
      {
        std::lock_guard lock(mutex);
        auto found = blocks.find(bytes);
        if (found != blocks.end() && !found->second.empty()) {
          void* block = found->second.back();
          found->second.pop_back();
          shelved -= bytes;
          return block;
        }
      }
      return ::operator new[](bytes);
    }
    void put(void* block, std::size_t bytes) noexcept {
      {
        std::lock_guard lock(mutex);
        if (open) {
          try {
            blocks[bytes].push_back(block);
            shelved += bytes;
            return;
          } catch (...) {
          }
        }
      }
      ::operator delete[](block);
    }
    void release() noexcept {
      std::map<std::size_t, std::vector<void*>> freed;
      {
        std::lock_guard lock(mutex);
        freed.swap(blocks);
        shelved = 0;
      }
      for (auto& [bytes, list] : freed) {
        for (void* block : list) ::operator delete[](block);
      }
    }
    void close() noexcept {
      {
        std::lock_guard lock(mutex);
        open = false;
      }
      release();
    }
    std::size_t bytes() {
      std::lock_guard lock(mutex);
      return shelved;
    }

    std::mutex mutex;
    std::map<std::size_t, std::vector<void*>> blocks;  // by size in bytes
    std::size_t shelved = 0;
    bool open = true;
  };

  struct PutBack {
    std::shared_ptr<Shelf> shelf;
    std::size_t bytes;
    void operator()(void* block) const noexcept { shelf->put(block, bytes); }
  };

  static BlockPool*& current() noexcept {
    static thread_local BlockPool* pool = nullptr;
    return pool;
  }

  std::shared_ptr<Shelf> shelf_;
};

}  // namespace tessaro::core
