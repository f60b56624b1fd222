// IDicomDataSet across processes: the proxy the caller gets for an instance
// in a surrogate, and the stub that runs its calls there. Pictures and pixel
// arrays travel in shared memory; everything else in small messages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dicomapi/dicom_dataset.h"
#include "platform/com/channel.h"

namespace qx::dicom {

// Takes the channel; releasing the proxy releases it.
IDicomDataSet* CreateDicomDataSetProxy(com::IChannel* channel);

// Runs one request against data_set and answers through reply.
void InvokeDicomDataSetStub(IDicomDataSet& data_set, const std::uint8_t* request, std::size_t size,
                            com::IStubReply& reply);

}  // namespace qx::dicom
