/*
 * Loads a model container through the factory and answers one image at a time with it. create
 * builds the configuration for the repository at revision "main" and loads through the hub,
 * forwarding and logging progress; the classifier is constructed only after the container exists.
 * classify and classifyOpened both decode the picture into the imageSize box and hand it to
 * answer. answer builds the request, runs prepare and generate inside the container's perform, and
 * tests the stop token before, during and after generation.
 */
#include "vlm/classifier/mlx_classifier.h"

#include "model/errors.h"
#include "util/logger.h"
#include "util/safe_open.h"
#include "vlm/classifier/prompt.h"
#include "vlm/image/image_input.h"
#include "vlm/kernels/cpu_features.h"
#include "vlm/runtime/model_factory.h"

#include <QFileInfo>

namespace tavik::vlm {

MLXClassifier::MLXClassifier(QString modelID, std::shared_ptr<ModelContainer> container)
    : m_modelID(std::move(modelID))
    , m_promptVersion(ClassifierPrompt::version)
    , m_container(std::move(container))
{
}

QString MLXClassifier::arithmeticVersion() const
{
    return QString::fromLatin1(kernels::kArithmeticVersion);
}

std::shared_ptr<MLXClassifier> MLXClassifier::create(
    const QString& modelID, const std::function<void(double)>& progress, std::stop_token stop)
{
    // This overload uses a hub client that exists only for the duration of the load.
    HubClient hub;
    return create(modelID, progress, hub, std::move(stop));
}

std::shared_ptr<MLXClassifier> MLXClassifier::create(
    const QString& modelID, const std::function<void(double)>& progress, HubClient& hub, std::stop_token stop)
{
    Logger& log = Logger::shared();
    log.info(QStringLiteral("MLXC A: init begin modelID=") + modelID);
    const QString id = modelID;
    log.info(QStringLiteral("MLXC B: modelID assigned"));
    const ModelConfiguration configuration = ModelConfiguration::forRepository(id, QStringLiteral("main"));
    log.info(QStringLiteral("MLXC C: cfg=") + configuration.description());
    ModelFactory& factory = ModelFactory::shared();
    log.info(QStringLiteral("MLXC D: factory grabbed"));
    try {
        auto container = factory.loadContainer(
            hub, configuration,
            [&log, &progress](double fraction) {
                // The fraction is truncated to a whole percent, so 0.456 logs as 45%. An empty
                // progress function is skipped.
                log.info(QStringLiteral("MLXC progress %1%").arg(int(fraction * 100)));
                if (progress)
                    progress(fraction);
            },
            std::move(stop));
        std::shared_ptr<MLXClassifier> classifier(new MLXClassifier(id, std::move(container)));
        log.info(QStringLiteral("MLXC E: container assigned"));
        return classifier;
    } catch (const CancelledError&) {
        // Stopped on purpose (another model was chosen, start fresh, quitting): no failure.
        log.info(QStringLiteral("MLXC load stopped"));
        // Rethrown unchanged and logged only as info, so callers can tell a cancel from a failure.
        throw;
    } catch (const std::exception& e) {
        log.error(QStringLiteral("MLXC loadContainer threw: ") + errorText(e));
        // Any other exception is logged as an error and rethrown as is.
        throw;
    }
}

GenerateParameters MLXClassifier::requestParameters()
{
    GenerateParameters p;
    p.maxTokens = ClassifierPrompt::maxAnswerTokens;
    p.temperature = 0.1f;
    p.topP = 1.0f;
    p.repetitionPenalty = std::nullopt;
    p.repetitionContextSize = 20;
    p.cache = KVCacheParameters { std::nullopt, std::nullopt, 64, 0 };
    return p;
}

QString MLXClassifier::classify(
    const QString& imagePath, const std::optional<QString>& folderHint, std::stop_token stop)
{
    return answer(ImageInput::load(imagePath, imageSize()), imagePath, folderHint, std::move(stop));
}

QString MLXClassifier::classifyOpened(
    const OpenedImage& image, const std::optional<QString>& folderHint, std::stop_token stop)
{
    std::optional<RgbImage> picture;
    try {
        // An AppError while reading leaves picture empty, so answer reports it with the same code
        // 1 as an undecodable file.
        picture = ImageInput::load(OpenFile::duplicate(image.descriptor, image.path), imageSize());
    } catch (const AppError&) {
        // Not readable through the descriptor: no picture, as for one that does not decode.
    }
    return answer(std::move(picture), image.path, folderHint, std::move(stop));
}

QString MLXClassifier::answer(std::optional<RgbImage> image, const QString& imagePath,
    const std::optional<QString>& folderHint, std::stop_token stop)
{
    // Fails before the model is touched, and only the file name appears in the message.
    if (!image)
        throw AppError(
            QStringLiteral("MLXClassifier"), 1, QStringLiteral("Could not decode ") + QFileInfo(imagePath).fileName());

    const UserInput input { ClassifierPrompt::requestText(folderHint), std::move(*image), imageSize() };
    const GenerateResult result = m_container->perform([&](ModelContext& context) {
        // Tested inside perform, so a request that waited its turn behind another one and was
        // cancelled meanwhile never reaches prepare.
        if (stop.stop_requested())
            throw CancelledError();
        const LMInput prepared = context.processor->prepare(input);
        return generate(
            prepared, requestParameters(), context,
            [&stop](const std::vector<int32_t>&) {
                // Consulted with the tokens generated so far; returning Stop ends generation
                // early.
                return stop.stop_requested() ? GenerateDisposition::Stop : GenerateDisposition::Continue;
            },
            stop);
    });
    // A finished answer is dropped when the caller gave up meanwhile.
    if (stop.stop_requested())
        throw CancelledError();
    return result.output;
}

} // namespace tavik::vlm
